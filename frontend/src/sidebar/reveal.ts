// Keeping the tree in step with the active tab: on activation the sidebar
// shows the tree again, listed afresh with only the active file's folders
// open and the file scrolled to the middle.

import { useEffect } from "react";
import { useAppStore } from "../state/store";
import { useLayoutStore } from "../state/layout";
import { revealInTree } from "../state/reveal";

/**
 * A tab activated while the sidebar shows a list brings the tree back; the
 * tree itself reveals a tab activated while it is shown.
 */
export function useRevealOnActivation(): void {
  const active = useAppStore((s) => s.activeTabPath);
  useEffect(() => {
    const mode = useLayoutStore.getState().sidebarMode;
    if (active && mode !== "SEARCH" && mode !== "ALL") revealInTree();
  }, [active]);
}
