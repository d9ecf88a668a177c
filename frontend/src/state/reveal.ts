// Bringing the tree back to show the active file, asked for by whatever opens a file.

import { useAppStore } from "./store";
import { useLayoutStore } from "./layout";

/** Switches the sidebar to the tree and has it list and reveal the active file. */
export function revealInTree(): void {
  useLayoutStore.getState().setSidebarMode("ALL");
  requestAnimationFrame(() => useAppStore.getState().setRefreshFolder(true));
}
