// Starting the plug-in host, once per page, when the main layout first mounts:
// the services it is handed (the command registry its commands and shortcuts
// go into, the open notes' text), the two built-ins, then the vault's own
// plug-ins.

import { wordCount } from "./builtins/wordCount";
import { pomodoro } from "./builtins/pomodoro";
import { activatePlugin } from "./host";
import { loadUserPlugins } from "./loader";
import { attachAppServices } from "./registry";
import type { AppServices } from "../ui/services";

let started = false;

export function initPluginHost(services: AppServices): void {
  if (started) return;
  started = true;
  attachAppServices(services);
  activatePlugin(wordCount);
  activatePlugin(pomodoro);
  void loadUserPlugins();
}
