// Opening a file from anywhere (tree, lists, switcher, backlinks, links): a
// tab for it, the sidebar brought back to the tree, and a fresh look at the
// disk when the tab was already showing it.

import { revealInTree } from "../state/reveal";
import { useAppStore } from "../state/store";
import { useLayoutStore } from "../state/layout";
import type { Entry } from "../state/types";
import { askAboutDiskText } from "./outsideChange";
import { checkAgainstDisk } from "./loading";

export function openFile(
  entry: Pick<Entry, "file_path" | "file_name" | "is_dir"> | null | undefined,
): void {
  if (!entry || entry.is_dir) return;
  const store = useAppStore.getState();
  const wasActive = store.activeTabPath === entry.file_path;
  store.openTab(entry);
  if (useLayoutStore.getState().sidebarMode !== "ALL") revealInTree();
  // A newly active tab is loaded or checked by the editor area itself.
  if (wasActive && store.tabsById[entry.file_path]?.content != null)
    void checkAgainstDisk(entry.file_path, askAboutDiskText);
}
