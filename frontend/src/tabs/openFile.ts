// Opening a file from anywhere (tree, lists, switcher, backlinks, links): a
// tab for it and the sidebar brought back to the tree. A tab already open is
// not read again: it follows the changes made on disk as they happen.

import { revealInTree } from "../state/reveal";
import { useAppStore } from "../state/store";
import { useLayoutStore } from "../state/layout";
import type { Entry } from "../state/types";

/** Notes whose caret goes after all of their text once they show. */
const caretsAfterAll = new Set<string>();

export interface OpenOptions {
  /**
   * The caret goes after the note's whole text once it shows (a new user's
   * first note: what they type then goes below it, never into its heading).
   */
  caretAfterAll?: boolean;
}

export function openFile(
  entry: Pick<Entry, "file_path" | "file_name" | "is_dir"> | null | undefined,
  options: OpenOptions = {},
): void {
  if (!entry || entry.is_dir) return;
  if (options.caretAfterAll) caretsAfterAll.add(entry.file_path);
  useAppStore.getState().openTab(entry);
  if (useLayoutStore.getState().sidebarMode !== "ALL") revealInTree();
}

/** Whether the note's caret was asked to go after all of its text; asked once. */
export function takeCaretAfterAll(path: string): boolean {
  return caretsAfterAll.delete(path);
}
