// Starting the plug-in host, once per page, when the main layout first mounts:
// the command registry its commands and shortcuts go into, the two built-ins,
// then the vault's own plug-ins.

import { wordCount } from "./builtins/wordCount";
import { pomodoro } from "./builtins/pomodoro";
import { activatePlugin } from "./host";
import { loadUserPlugins } from "./loader";
import { attachCommandRegistry } from "./registry";
import type { CommandRegistry } from "../ui/commands";

let started = false;

export function initPluginHost(commands: CommandRegistry): void {
  if (started) return;
  started = true;
  attachCommandRegistry(commands);
  activatePlugin(wordCount);
  activatePlugin(pomodoro);
  void loadUserPlugins();
}
