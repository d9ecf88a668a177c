import type { Slice, Tab, TabsSlice } from "./types";

export function indexTabs(tabs: Tab[]): Record<string, Tab> {
  const byId: Record<string, Tab> = {};
  for (const tab of tabs) byId[tab.file_path] = tab;
  return byId;
}

/** Tabs after removing `path`, with the tab that takes over when it was active. */
export function withoutTab(
  tabs: Tab[],
  activeTabPath: string | null,
  path: string,
): { tabs: Tab[]; activeTabPath: string | null } | null {
  const index = tabs.findIndex((t) => t.file_path === path);
  if (index < 0) return null;
  const rest = tabs.filter((_, i) => i !== index);
  if (activeTabPath !== path) return { tabs: rest, activeTabPath };
  // The neighbour that moved into the closed tab's place, else the one before it.
  const next = rest[index] ?? rest[index - 1] ?? null;
  return { tabs: rest, activeTabPath: next ? next.file_path : null };
}

export const createTabsSlice: Slice<TabsSlice> = (set, get) => {
  const setTabs = (tabs: Tab[], extra: Partial<TabsSlice> = {}) =>
    set({ tabs, tabsById: indexTabs(tabs), ...extra });
  const patchTab = (path: string, patch: Partial<Tab>) => {
    const { tabs } = get();
    if (!tabs.some((t) => t.file_path === path)) return;
    setTabs(tabs.map((t) => (t.file_path === path ? { ...t, ...patch } : t)));
  };
  return {
    tabs: [],
    tabsById: {},
    activeTabPath: null,
    openTab: (entry) => {
      const { tabs } = get();
      if (tabs.some((t) => t.file_path === entry.file_path)) {
        set({ activeTabPath: entry.file_path });
        return;
      }
      const tab: Tab = {
        file_path: entry.file_path,
        file_name: entry.file_name,
        content: null,
        isDirty: false,
      };
      setTabs([...tabs, tab], { activeTabPath: entry.file_path });
    },
    closeTab: (path) => {
      const next = withoutTab(get().tabs, get().activeTabPath, path);
      if (next) setTabs(next.tabs, { activeTabPath: next.activeTabPath });
    },
    setActiveTab: (path) => {
      if (get().tabs.some((t) => t.file_path === path))
        set({ activeTabPath: path });
    },
    reorderTab: (from, to) => {
      const tabs = [...get().tabs];
      if (from < 0 || from >= tabs.length) return;
      const [moved] = tabs.splice(from, 1);
      tabs.splice(to, 0, moved);
      setTabs(tabs);
    },
    updateTabContent: (path, content) => patchTab(path, { content }),
    markTabDirty: (path, isDirty) => patchTab(path, { isDirty }),
    setTabEditorMode: (path, editorMode) => patchTab(path, { editorMode }),
    closeOtherTabs: (path) => {
      const kept = get().tabs.filter((t) => t.file_path === path);
      setTabs(kept, {
        activeTabPath: kept.length ? path : get().activeTabPath,
      });
    },
    closeAllTabs: () => setTabs([], { activeTabPath: null }),
    renameTab: (oldPath, newPath, newName) => {
      const { tabs, activeTabPath } = get();
      if (!tabs.some((t) => t.file_path === oldPath)) return;
      setTabs(
        tabs.map((t) =>
          t.file_path === oldPath
            ? { ...t, file_path: newPath, file_name: newName }
            : t,
        ),
        { activeTabPath: activeTabPath === oldPath ? newPath : activeTabPath },
      );
    },
  };
};
