// Keeping the tree in step with the active tab: on activation the sidebar
// shows the tree again, listed afresh with only the active file's folders
// open and the file scrolled to the middle.

import { useEffect } from "react";
import { useAppStore } from "../state/store";
import { useLayoutStore } from "../state/layout";

/** Switches the sidebar to the tree and has it list and reveal the active file. */
export function revealInTree(): void {
  useLayoutStore.getState().setSidebarMode("ALL");
  requestAnimationFrame(() => useAppStore.getState().setRefreshFolder(true));
}

/** Reveals every newly active tab, except while the sidebar is searching. */
export function useRevealOnActivation(): void {
  const active = useAppStore((s) => s.activeTabPath);
  useEffect(() => {
    if (active && useLayoutStore.getState().sidebarMode !== "SEARCH") revealInTree();
  }, [active]);
}
