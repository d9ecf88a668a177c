// Makes the application's services once, at start-up: the page's event hub
// and the command registry with the application's own commands.

import { createAppEvents } from "../platform/appEvents";
import { createCommandRegistry } from "../ui/commands";
import type { AppServices } from "../ui/services";
import { builtInCommands } from "./commands";

export function createAppServices(): AppServices & { dispose(): void } {
  const events = createAppEvents();
  const commands = createCommandRegistry(builtInCommands());
  return {
    events,
    commands,
    dispose() {
      commands.dispose();
      events.dispose();
    },
  };
}
