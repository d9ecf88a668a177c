// What the tree follows from outside: a request to read it again, the
// palette's archive import, a folder an import made, and the active tab,
// whose row is revealed and scrolled to the middle.

import { useEffect, useRef } from "react";
import { samePath } from "../bridge/vault";
import { useAppStore } from "../state/store";
import { useAppServices } from "../ui/services";
import type { VisibleRow } from "./treeModel";
import type { TreeControls } from "./useTree";

export interface ImportHooks {
  run(): void;
  reveal?: string | null;
  revealed?(): void;
}

export function useTreeFollowers(options: {
  tree: TreeControls;
  importZip?: ImportHooks;
  rows: VisibleRow[];
  /** Scrolls the row at `index` to the middle of the tree. */
  centreOn(index: number): void;
}): void {
  const { tree, importZip, rows, centreOn } = options;
  const activeTabPath = useAppStore((s) => s.activeTabPath);
  const refreshFolder = useAppStore((s) => s.refreshFolder);
  const setRefreshFolder = useAppStore((s) => s.setRefreshFolder);
  const lastScrolled = useRef<string | null>(null);
  const { events } = useAppServices();

  useEffect(() => {
    if (!refreshFolder) return;
    setRefreshFolder(false);
    void tree.relist(useAppStore.getState().activeTabPath);
  }, [refreshFolder, setRefreshFolder, tree]);

  // The palette's "import from zip" reaches the tree only while it is shown.
  useEffect(() => {
    if (!importZip) return;
    return events.on("quillory:import-zip", () => importZip.run());
  }, [importZip, events]);

  // An imported folder: the tree reads its root again and opens the way to it.
  const reveal = importZip?.reveal;
  useEffect(() => {
    if (!reveal) return;
    importZip?.revealed?.();
    void tree.relist(reveal);
  }, [reveal, importZip, tree]);

  const revealInTree = tree.reveal;
  useEffect(() => {
    if (activeTabPath) void revealInTree(activeTabPath);
  }, [activeTabPath, revealInTree]);

  useEffect(() => {
    if (!activeTabPath || activeTabPath === lastScrolled.current) return;
    const index = rows.findIndex((r) =>
      samePath(r.node.item.file_path, activeTabPath),
    );
    if (index < 0) return;
    lastScrolled.current = activeTabPath;
    // Twice: the first frame measures the rows that come into view, which can move the target.
    const centre = () => centreOn(index);
    requestAnimationFrame(() => {
      centre();
      requestAnimationFrame(centre);
    });
  }, [activeTabPath, rows, centreOn]);
}
