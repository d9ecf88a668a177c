// Starting the plug-in host, once per page, when the main layout first mounts:
// the shortcut listener, the two built-ins, then the vault's own plug-ins.

import { wordCount } from "./builtins/wordCount";
import { pomodoro } from "./builtins/pomodoro";
import { activatePlugin, onShortcutKey } from "./host";
import { loadUserPlugins } from "./loader";

let started = false;

export function initPluginHost(): void {
  if (started) return;
  started = true;
  document.addEventListener("keydown", onShortcutKey, true);
  activatePlugin(wordCount);
  activatePlugin(pomodoro);
  void loadUserPlugins();
}
