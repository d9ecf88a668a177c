// Commands of the window's panels: the quick switcher, the settings dialog,
// the sidebar and its modes, the search field and the raw-Markdown panel.

import { useLayoutStore } from "../../state/layout";
import { textOr } from "../../ui/texts";
import type { Command } from "../../ui/commands";

const layout = () => useLayoutStore.getState();

export const quickSwitcher: Command = {
  id: "quick-switcher",
  shortcut: "quick-switcher",
  run: () => layout().toggleSwitcher(),
};

export const settings: Command = {
  id: "settings",
  label: () => textOr("APP_MAIN_SETTINGS", "Open Settings"),
  shortcut: "settings",
  run: () => layout().openDialog("settings"),
};

export const rawPanel: Command = {
  id: "raw-panel",
  label: () => textOr("APP_RAW_MD_PANEL", "Toggle Raw Markdown Panel"),
  shortcut: "raw-panel",
  run: () => layout().toggleRawPanel(),
};

export const toggleSidebar: Command = {
  id: "toggle-sidebar",
  label: () => textOr("APP_TOGGLE_SIDEBAR", "Toggle Sidebar"),
  shortcut: "toggle-sidebar",
  run: (trigger) => {
    // Ctrl+B over a selection in the rich editor is bold, not the sidebar.
    if (trigger.via === "key") {
      const { event } = trigger;
      const target = event.target instanceof Element ? event.target : null;
      if (
        event.key.toLowerCase() === "b" &&
        target?.closest(".ProseMirror") &&
        !window.getSelection()?.isCollapsed
      )
        return false;
    }
    layout().toggleSidebar();
  },
};

export const search: Command = {
  id: "search",
  shortcut: "search",
  run: () => {
    layout().setSidebarMode("SEARCH");
    requestAnimationFrame(() => {
      const field = document.querySelector<HTMLInputElement>(
        '[data-id="searchInput"]',
      );
      field?.select();
      field?.focus();
    });
  },
};

export const prevSidebarMode: Command = {
  id: "prev-mode-tab",
  shortcut: "prev-mode-tab",
  run: () => layout().stepSidebarMode(-1),
};

export const nextSidebarMode: Command = {
  id: "next-mode-tab",
  shortcut: "next-mode-tab",
  run: () => layout().stepSidebarMode(1),
};

/**
 * Ctrl+↑ is the shortcut of a folder-by-folder view of the sidebar, which this
 * sidebar does not offer. The shortcuts list names it, so the key stays the
 * application's: it is taken, and moves nothing in the tree.
 */
export const folderUp: Command = {
  id: "folder-up",
  shortcut: "folder-up",
  run: () => {},
};
