// What the shortcut table's entries do, on the application store and the
// layout store; shared with the quick switcher's commands.

import { flushPendingWrites } from "../bridge/commands";
import { translate } from "../i18n";
import { lockApp } from "../lock/lockAction";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import { saveQueue, SAVED_SHOWN_MS } from "../tabs/saves";
import type { ShortcutMatch } from "../ui/shortcuts";
import { showInfo } from "../ui/toasts";

export async function saveNow(): Promise<void> {
  const store = useAppStore.getState();
  store.setSaveStatus("saving");
  try {
    await flushPendingWrites();
  } catch {
    // The queue has already said which note failed; its dot stays on "saving".
  }
  if (saveQueue.hasUnsaved()) return;
  store.setSaveStatus("saved");
  setTimeout(() => {
    if (useAppStore.getState().saveStatus === "saved")
      useAppStore.getState().setSaveStatus("idle");
  }, SAVED_SHOWN_MS);
}

export function toggleEditorMode(): void {
  const { activeTabPath, tabsById, setTabEditorMode } = useAppStore.getState();
  if (!activeTabPath || !tabsById[activeTabPath]) return;
  setTabEditorMode(
    activeTabPath,
    tabsById[activeTabPath].editorMode === "md-text" ? "md" : "md-text",
  );
}

function stepTab(step: 1 | -1): void {
  const { tabs, activeTabPath, setActiveTab } = useAppStore.getState();
  if (tabs.length < 2) return;
  const at = tabs.findIndex((t) => t.file_path === activeTabPath);
  setActiveTab(tabs[(at + step + tabs.length) % tabs.length].file_path);
}

function focusSearch(): void {
  useLayoutStore.getState().setSidebarMode("SEARCH");
  requestAnimationFrame(() => {
    const field = document.querySelector<HTMLInputElement>(
      '[data-id="searchInput"]',
    );
    field?.select();
    field?.focus();
  });
}

/** Runs a matched shortcut; answers false when it leaves the key press to others. */
export function runShortcut(
  match: NonNullable<ShortcutMatch>,
  event: KeyboardEvent,
): boolean {
  const layout = useLayoutStore.getState();
  const store = useAppStore.getState();
  switch (match.id) {
    case "tab-1-9": {
      const tab = store.tabs[(match.tab ?? 0) - 1];
      if (tab) store.setActiveTab(tab.file_path);
      return true;
    }
    case "toggle-sidebar": {
      // Ctrl+B over a selection in the rich editor is bold, not the sidebar.
      const target = event.target instanceof Element ? event.target : null;
      if (
        event.key.toLowerCase() === "b" &&
        target?.closest(".ProseMirror") &&
        !window.getSelection()?.isCollapsed
      ) {
        return false;
      }
      layout.toggleSidebar();
      return true;
    }
    case "quick-switcher":
      layout.toggleSwitcher();
      return true;
    case "settings":
      layout.openDialog("settings");
      return true;
    case "search":
      focusSearch();
      return true;
    case "raw-panel":
      layout.toggleRawPanel();
      return true;
    case "toggle-editor-mode":
      toggleEditorMode();
      return true;
    case "lock":
      // Without encryption the key press goes on to others; the user is told why nothing locks.
      if (!store.encryptionEnabled) {
        showInfo(translate("LOCK_UNAVAILABLE"));
        return false;
      }
      void lockApp();
      return true;
    case "close-tab":
      if (store.activeTabPath) store.closeTab(store.activeTabPath);
      return true;
    case "next-tab":
      stepTab(1);
      return true;
    case "prev-tab":
      stepTab(-1);
      return true;
    case "prev-mode-tab":
      layout.stepSidebarMode(-1);
      return true;
    case "next-mode-tab":
      layout.stepSidebarMode(1);
      return true;
    case "folder-up":
      return true;
    case "save-now":
      void saveNow();
      return true;
  }
}
