// State of the main layout that lives only while the page does: sidebar mode
// and size, which panels and dialogs are open, and the editor key. A store of
// its own, so that dragging the sidebar never rewrites the persisted record.

import { create } from "zustand";

export type SidebarMode = "ALL" | "RECENT" | "FAVORITES" | "SEARCH";
export const SIDEBAR_MODES: readonly SidebarMode[] = [
  "ALL",
  "RECENT",
  "FAVORITES",
  "SEARCH",
];

export const SIDEBAR_WIDTH = 288;
export const SIDEBAR_MIN_WIDTH = 200;
export const SIDEBAR_MAX_WIDTH = 480;

export type LayoutDialog = "settings" | "news" | "plugins" | "export";

export interface LayoutState {
  sidebarMode: SidebarMode;
  sidebarShown: boolean;
  sidebarWidth: number;
  rawPanelShown: boolean;
  switcherOpen: boolean;
  /** The dialog shown over the layout, if any. */
  dialog: LayoutDialog | null;
  /** True while the active tab's file is being read. */
  loading: boolean;
  /** Raised to make the editor area build a fresh editor for the active tab. */
  editorKey: number;
  setSidebarMode(mode: SidebarMode): void;
  /** The next (+1) or previous (-1) sidebar mode, wrapping. */
  stepSidebarMode(step: 1 | -1): void;
  toggleSidebar(shown?: boolean): void;
  setSidebarWidth(width: number): void;
  toggleRawPanel(shown?: boolean): void;
  toggleSwitcher(open?: boolean): void;
  openDialog(dialog: LayoutDialog | null): void;
  setLoading(loading: boolean): void;
  raiseEditorKey(): void;
}

export const clampSidebarWidth = (width: number) =>
  Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));

export const useLayoutStore = create<LayoutState>()((set, get) => ({
  sidebarMode: "ALL",
  sidebarShown: true,
  sidebarWidth: SIDEBAR_WIDTH,
  rawPanelShown: false,
  switcherOpen: false,
  dialog: null,
  loading: false,
  editorKey: 0,
  setSidebarMode: (sidebarMode) => set({ sidebarMode }),
  stepSidebarMode: (step) => {
    const at = SIDEBAR_MODES.indexOf(get().sidebarMode);
    set({
      sidebarMode:
        SIDEBAR_MODES[
          (at + step + SIDEBAR_MODES.length) % SIDEBAR_MODES.length
        ],
    });
  },
  toggleSidebar: (shown) => set({ sidebarShown: shown ?? !get().sidebarShown }),
  setSidebarWidth: (width) => set({ sidebarWidth: clampSidebarWidth(width) }),
  toggleRawPanel: (shown) =>
    set({ rawPanelShown: shown ?? !get().rawPanelShown }),
  toggleSwitcher: (open) => set({ switcherOpen: open ?? !get().switcherOpen }),
  openDialog: (dialog) => set({ dialog }),
  setLoading: (loading) => set({ loading }),
  raiseEditorKey: () => set({ editorKey: get().editorKey + 1 }),
}));
