// The application store: one zustand store made of typed slices. Persistence
// (tabs, active tab, sidebar view under "quillory-tabs") sits on the combined
// store only.

import { create } from "zustand";
import {
  createJSONStorage,
  persist,
  subscribeWithSelector,
} from "zustand/middleware";
import { bindVaultPathSink } from "../bridge/vault";
import { localStore } from "../platform/storage";
import { createListsSlice } from "./listsSlice";
import { createSettingsSlice } from "./settingsSlice";
import { registerStoreSubscriptions } from "./subscriptions";
import { createTabsSlice, indexTabs } from "./tabsSlice";
import type { AppState, Tab } from "./types";

export const TABS_STORAGE_KEY = "quillory-tabs";
export const TABS_STORAGE_VERSION = 1;

interface PersistedState {
  tabs: Tab[];
  activeTabPath: string | null;
  sidebarView: string;
}

const tabStorage = createJSONStorage<PersistedState>(() => ({
  getItem: () => localStore.get(TABS_STORAGE_KEY),
  setItem: (_name, value) => void localStore.set(TABS_STORAGE_KEY, value),
  removeItem: () => localStore.remove(TABS_STORAGE_KEY),
}));

export function persistedTabs(tabs: Tab[]): Tab[] {
  return tabs.map((t) => ({
    file_path: t.file_path,
    file_name: t.file_name,
    content: null,
    isDirty: false,
    editorMode: t.editorMode,
  }));
}

export const useAppStore = create<AppState>()(
  subscribeWithSelector(
    persist(
      (...a) => ({
        ...createTabsSlice(...a),
        ...createListsSlice(...a),
        ...createSettingsSlice(...a),
      }),
      {
        name: TABS_STORAGE_KEY,
        version: TABS_STORAGE_VERSION,
        storage: tabStorage,
        partialize: (s): PersistedState => ({
          tabs: persistedTabs(s.tabs),
          activeTabPath: s.activeTabPath,
          sidebarView: s.sidebarView,
        }),
        // Contents are never trusted across versions: every tab reloads from the vault.
        migrate: (persisted) => {
          const state = (persisted ?? {}) as Partial<PersistedState>;
          return {
            ...state,
            tabs: persistedTabs(Array.isArray(state.tabs) ? state.tabs : []),
          } as PersistedState;
        },
        merge: (persisted, current) => {
          const loaded = (persisted ?? {}) as Partial<PersistedState>;
          const merged = { ...current, ...loaded };
          const tabs = Array.isArray(merged.tabs) ? merged.tabs : [];
          return { ...merged, tabs, tabsById: indexTabs(tabs) };
        },
      },
    ),
  ),
);

bindVaultPathSink((path) => {
  if (useAppStore.getState().vaultPath !== path)
    useAppStore.getState().setVaultPath(path);
});
registerStoreSubscriptions(useAppStore);
