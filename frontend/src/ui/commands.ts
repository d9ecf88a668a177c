// The one table of the application's commands: what every key of the page
// runs, what the quick switcher lists and what the plug-ins add to it. A key
// press asks for at most one command: the one whose row of the shortcut table
// it is, else the one with the key among its own keys (quitting, pasting),
// else the plug-in shortcut added last on its combination. No two commands
// answer the same row or own key; the application's keys stay its own.
//
// The page reads a key press twice: first before the focused element sees it
// (the capture phase), for the commands marked `early`, then once the focused
// element has had it, for the others.

import type { ReactNode } from "react";
import { eventCombination, shortcutCombination } from "./keys";
import { matchShortcut, shortcutHolding, type ShortcutId } from "./shortcuts";
import { Signal } from "./signal";

/**
 * What asked for a command: a key press (with the tab of a digit), the quick
 * switcher, or the window (an item of its menu, its close).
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
  /**
   * Combinations beside the table's rows that run it, read from a key press as
   * the table's are (canonical form): the window's own keys, listed nowhere.
   */
  keys?: readonly string[];
  /**
   * A plug-in's combination, read from a key press by the key value it reports
   * (canonical form). Several may name one: the one added last runs, the one
   * before it again once that one is withdrawn.
   */
  combination?: string;
  /** Read in the first pass over a key press, before the focused element sees it. */
  early?: boolean;
  /** The command is offered only while this holds: listed by the switcher, run by its keys. */
  when?: () => boolean;
  /** What its keys do instead while `when` says no; the key press still goes on to others. */
  unavailable?: () => void;
  /** Runs it; false leaves the key press that asked for it to others. */
  run(trigger: CommandTrigger): boolean | void;
  /** The plug-in that added it. */
  owner?: string;
}

export type KeyPass = "early" | "late";

export interface CommandRegistry {
  /**
   * Adds a command, after those added before it, and answers its withdrawal.
   * Throws when its id is taken (unless `replace` is set: it then takes the
   * other's place in the list) or when another command has its shortcut or one
   * of its own keys.
   */
  add(command: Command, options?: { replace?: boolean }): () => void;
  /** Every command, in the order they were added. */
  list(): readonly Command[];
  /** The commands the quick switcher offers now: those with a label whose `when` holds. */
  offered(): Command[];
  /** Runs a command by id while its `when` holds; answers whether it ran. */
  run(id: string, trigger: CommandTrigger): boolean;
  /**
   * The application's command whose keys a combination (canonical form) is,
   * a row of the table or an own key, if any.
   */
  holderOf(combination: string): Command | undefined;
  /**
   * Runs the command a key press asks for when it is one of this pass's
   * ("early": before the focused element sees the key; "late": after); prevents
   * the browser's own handling when it took the key. Answers whether it did.
   */
  runKey(event: KeyboardEvent, pass?: KeyPass): boolean;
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
  const byOwnKey = (combination: string) =>
    list.find((c) => c.keys?.includes(combination));

  /** The command a key press asks for, if any, with the tab of a digit. */
  const commandFor = (
    event: KeyboardEvent,
  ): { command: Command; tab?: number } | undefined => {
    const match = matchShortcut(event);
    const row = match && byShortcut(match.id);
    if (row) return { command: row, tab: match.tab };
    const own = byOwnKey(shortcutCombination(event));
    if (own) return { command: own };
    const combination = eventCombination(event);
    for (let i = list.length - 1; i >= 0; i -= 1)
      if (list[i].combination === combination) return { command: list[i] };
    return undefined;
  };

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
      for (const key of command.keys ?? []) {
        const row = shortcutHolding(key);
        const other = row ? undefined : byOwnKey(key);
        if (row || (other && other !== same))
          throw new Error(
            `command "${command.id}" cannot take the key "${key}": ${row ? `it is the shortcut "${row.id}"` : `command "${other?.id}" has it`}`,
          );
      }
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
      return (row && byShortcut(row.id)) ?? byOwnKey(combination);
    },
    runKey(event, pass = "late") {
      const found = commandFor(event);
      if (!found || !!found.command.early !== (pass === "early")) return false;
      const { command, tab } = found;
      if (command.when && !command.when()) {
        command.unavailable?.();
        return false;
      }
      if (command.run({ via: "key", event, tab }) === false) return false;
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
