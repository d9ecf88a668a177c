// What the quick switcher lists for a query: the commands whose label and id
// hold every word typed, then the file hits, favourites first.

import type { ReactNode } from "react";
import type { FileEntry } from "../platform/types";
import { favouritesFirst } from "../sidebar/entryRows";

export const SWITCHER_LIMIT = 100;

export interface SwitcherCommand {
  id: string;
  label: string;
  icon?: ReactNode;
  /** The shortcut's text shown beside the command. */
  shortcut?: string;
  onSelect(): void;
}

export type SwitcherItem =
  | { kind: "command"; command: SwitcherCommand }
  | { kind: "file"; entry: FileEntry };

export function switcherItems(
  query: string,
  commands: readonly SwitcherCommand[],
  hits: readonly FileEntry[],
  isFavourite: (entry: FileEntry) => boolean,
): SwitcherItem[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (terms.length === 0)
    return commands
      .slice(0, SWITCHER_LIMIT)
      .map((command) => ({ kind: "command", command }));
  const matching = commands.filter((c) => {
    const haystack = `${c.label} ${c.id}`.toLowerCase();
    return terms.every((t) => haystack.includes(t));
  });
  const files = favouritesFirst([...hits], isFavourite);
  return [
    ...matching.map((command): SwitcherItem => ({ kind: "command", command })),
    ...files.map((entry): SwitcherItem => ({ kind: "file", entry })),
  ].slice(0, SWITCHER_LIMIT);
}
