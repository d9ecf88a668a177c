// Commands of the desktop window's own keys, listed nowhere: quitting and
// pasting. Both are read ahead of the focused element, whatever has the focus
// and whatever the window shows (the lock screen too).

import { gracefulQuit } from "../../tabs/quit";
import type { Command } from "../../ui/commands";
import { pasteCommand } from "../pasteKeys";

/**
 * Ctrl+Q, and the window's own quit and close. The desktop window hands the
 * key to the page behind every key typed before it, so the quit that it
 * starts sees those keys in the editors.
 */
export const quit: Command = {
  id: "quit",
  keys: ["cmd+q"],
  early: true,
  run: () => void gracefulQuit(),
};

export function windowCommands(): Command[] {
  return [quit, pasteCommand];
}
