// Opening a file from anywhere (tree, lists, switcher, backlinks, links): a
// tab for it and the sidebar brought back to the tree. A tab already open is
// not read again: it follows the changes made on disk as they happen.

import { revealInTree } from "../state/reveal";
import { useAppStore } from "../state/store";
import { useLayoutStore } from "../state/layout";
import type { Entry } from "../state/types";

export function openFile(
  entry: Pick<Entry, "file_path" | "file_name" | "is_dir"> | null | undefined,
): void {
  if (!entry || entry.is_dir) return;
  useAppStore.getState().openTab(entry);
  if (useLayoutStore.getState().sidebarMode !== "ALL") revealInTree();
}
