// The one table of the application's commands: what the shortcut keys run,
// what the quick switcher lists and what the plug-ins add to it. A command
// answers the combinations of one row of the shortcut table, or none; no two
// commands answer the same row, and so no two share a key.

import type { ReactNode } from "react";
import { matchShortcut, shortcutHolding, type ShortcutId } from "./shortcuts";
import { Signal } from "./signal";

/**
 * What asked for a command: a key press (with the tab of a digit), the quick
 * switcher, or an item of the window's menu.
 */
export type CommandTrigger =
  | { via: "key"; event: KeyboardEvent; tab?: number }
  | { via: "palette" }
  | { via: "menu" };

export interface Command {
  id: string;
  /**
   * The label the quick switcher lists it under, read each time it lists it
   * (it follows the locale); a command without one is run by its keys only.
   */
  label?: () => string;
  icon?: ReactNode;
  /** The row of the shortcut table whose keys run it and whose text is shown beside it. */
  shortcut?: ShortcutId;
  /** Text shown beside the label when it has no row of its own (a plug-in's; it binds no key). */
  shortcutText?: string;
  /** The command is offered only while this holds: listed by the switcher, run by its keys. */
  when?: () => boolean;
  /** What its keys do instead while `when` says no; the key press still goes on to others. */
  unavailable?: () => void;
  /** Runs it; false leaves the key press that asked for it to others. */
  run(trigger: CommandTrigger): boolean | void;
  /** The plug-in that added it. */
  owner?: string;
}

export interface CommandRegistry {
  /**
   * Adds a command, after those added before it, and answers its withdrawal.
   * Throws when its id is taken (unless `replace` is set: it then takes the
   * other's place in the list) or when another command has its shortcut.
   */
  add(command: Command, options?: { replace?: boolean }): () => void;
  /** Every command, in the order they were added. */
  list(): readonly Command[];
  /** The commands the quick switcher offers now: those with a label whose `when` holds. */
  offered(): Command[];
  /** Runs a command by id while its `when` holds; answers whether it ran. */
  run(id: string, trigger: CommandTrigger): boolean;
  /** The command whose keys a combination (canonical form) is, if any. */
  holderOf(combination: string): Command | undefined;
  /**
   * Runs the command a key press asks for; prevents the browser's own
   * handling when it took the key. Answers whether it did.
   */
  runKey(event: KeyboardEvent): boolean;
  /** Withdraws every command a plug-in added. */
  withdrawOwner(owner: string): void;
  /** Raised whenever a command is added or withdrawn. */
  readonly changed: Signal;
  dispose(): void;
}

export function createCommandRegistry(
  commands: readonly Command[] = [],
): CommandRegistry {
  let list: Command[] = [];
  const changed = new Signal();

  const byShortcut = (id: ShortcutId) => list.find((c) => c.shortcut === id);

  const remove = (command: Command) => {
    const next = list.filter((c) => c !== command);
    if (next.length === list.length) return;
    list = next;
    changed.raise();
  };

  const registry: CommandRegistry = {
    add(command, options = {}) {
      const same = list.find((c) => c.id === command.id);
      if (same && !options.replace)
        throw new Error(`a command "${command.id}" is already registered`);
      const holder = command.shortcut && byShortcut(command.shortcut);
      if (holder && holder !== same)
        throw new Error(
          `command "${command.id}" cannot take the shortcut "${command.shortcut}": command "${holder.id}" has it`,
        );
      list = same
        ? list.map((c) => (c === same ? command : c))
        : [...list, command];
      changed.raise();
      return () => remove(command);
    },
    list: () => list,
    offered: () => list.filter((c) => c.label && (!c.when || c.when())),
    run(id, trigger) {
      const command = list.find((c) => c.id === id);
      if (!command || (command.when && !command.when())) return false;
      return command.run(trigger) !== false;
    },
    holderOf(combination) {
      const row = shortcutHolding(combination);
      return row && byShortcut(row.id);
    },
    runKey(event) {
      const match = matchShortcut(event);
      const command = match && byShortcut(match.id);
      if (!command) return false;
      if (command.when && !command.when()) {
        command.unavailable?.();
        return false;
      }
      if (command.run({ via: "key", event, tab: match.tab }) === false)
        return false;
      event.preventDefault();
      return true;
    },
    withdrawOwner(owner) {
      const next = list.filter((c) => c.owner !== owner);
      if (next.length === list.length) return;
      list = next;
      changed.raise();
    },
    changed,
    dispose() {
      list = [];
      changed.clear();
    },
  };
  for (const command of commands) registry.add(command);
  return registry;
}
