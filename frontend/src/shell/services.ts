// Makes the application's services once, at start-up: the page's event hub,
// the open notes' text, the command registry with the application's own
// commands (inside the desktop window, those of its own keys too), and the
// first of the page's two passes over every key press, before the focused
// element sees it. The second is the main layout's while it is shown.

import { createAppEvents } from "../platform/appEvents";
import { isDesktop } from "../platform/ipc";
import { currentNoteText } from "../tabs/saves";
import { createCommandRegistry } from "../ui/commands";
import type { AppServices } from "../ui/services";
import { builtInCommands } from "./commands";
import { windowCommands } from "./commands/window";

export function createAppServices(): AppServices & { dispose(): void } {
  const events = createAppEvents();
  const commands = createCommandRegistry([
    ...builtInCommands(),
    ...(isDesktop ? windowCommands() : []),
  ]);
  const onKey = (event: KeyboardEvent) => void commands.runKey(event, "early");
  document.addEventListener("keydown", onKey, true);
  return {
    events,
    commands,
    notes: { current: currentNoteText },
    dispose() {
      document.removeEventListener("keydown", onKey, true);
      commands.dispose();
      events.dispose();
    },
  };
}
