// What the RECENT, FAVORITES and SEARCH modes show of an entry, and the keys
// of their filter fields.

import type { KeyboardEvent } from "react";
import { isAppShortcutKey } from "../bridge/util";
import { parentFolderOf, relativeToRoot } from "../bridge/vault";
import type { Entry } from "../state/types";
import { normalPath } from "../tabs/paths";

const FOLDER_SHOWN = 32;

const collator = new Intl.Collator();

/** The list's files without dot files, in name order. */
export function listedFiles<T extends Pick<Entry, "file_name" | "is_dir">>(
  list: T[],
): T[] {
  return list
    .filter((e) => !e.is_dir && !e.file_name.startsWith("."))
    .sort((a, b) => collator.compare(a.file_name, b.file_name));
}

/** The entry's folder below the vault root ("" for the root itself). */
export function relativeFolder(path: string, root: string): string {
  const folder = parentFolderOf(path);
  return normalPath(folder) === normalPath(root)
    ? ""
    : relativeToRoot(folder, root);
}

/** A long folder keeps only its last characters, after "...". */
export function shortFolder(folder: string): string {
  return folder.length > FOLDER_SHOWN
    ? `...${folder.slice(-FOLDER_SHOWN)}`
    : folder;
}

/** Search hits that are favourites first, then the others, each group in the search's order. */
export function favouritesFirst<T extends { file_path: string }>(
  hits: T[],
  isFavourite: (e: T) => boolean,
): T[] {
  return [...hits.filter(isFavourite), ...hits.filter((h) => !isFavourite(h))];
}

/** The next highlight for Arrow Down (+1) or Arrow Up (-1), wrapping at both ends. */
export function stepHighlight(
  current: number,
  step: 1 | -1,
  count: number,
): number {
  if (count === 0) return 0;
  return (current + step + count) % count;
}

/**
 * Keys of a field over a list: the arrows move the highlight, Enter chooses,
 * and an application shortcut takes the focus away so that it reaches the window.
 */
export function listFieldKeys(
  count: number,
  move: (update: (h: number) => number) => void,
  choose: () => void,
) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (isAppShortcutKey(event)) {
      event.currentTarget.blur();
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      move((h) => stepHighlight(h, step, count));
    } else if (event.key === "Enter") {
      event.preventDefault();
      choose();
    }
  };
}
