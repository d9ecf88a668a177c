// Reactions registered once when the store is created: list and language
// changes go to the settings files, theme and font go to the page.

import type { StoreApi } from "zustand";
import {
  currentGlobalSettings,
  currentVaultSettings,
  queueGlobalSettingsWrite,
  queueVaultSettingsWrite,
} from "../bridge/commands";
import { isDesktop } from "../platform/ipc";
import { applyEditorFont } from "../styles/fonts";
import { applyTheme } from "../themes/apply";
import { DEFAULT_THEME_ID } from "../themes/registry";
import type { AppState, Entry } from "./types";

type Store = StoreApi<AppState> & {
  subscribe: StoreApi<AppState>["subscribe"];
};

const settingsEntry = (e: Entry) => ({
  file_path: e.file_path,
  file_name: e.file_name,
  is_dir: e.is_dir,
  is_file: e.is_file,
});

async function writeLists(store: Store): Promise<void> {
  const settings = await currentVaultSettings();
  // Read after the await: the lists may have moved on meanwhile.
  const { favourites, recentList } = store.getState();
  settings.favourites = favourites.map(settingsEntry);
  settings.recent = recentList.map(settingsEntry);
  await queueVaultSettingsWrite(settings);
}

async function writeLang(lang: string): Promise<void> {
  const settings = await currentGlobalSettings();
  settings.lang = lang;
  await queueGlobalSettingsWrite(settings);
}

export function registerStoreSubscriptions(store: Store): void {
  applyTheme(store.getState().theme || DEFAULT_THEME_ID);
  store.subscribe((state, previous) => {
    if (state.theme !== previous.theme)
      applyTheme(state.theme || DEFAULT_THEME_ID);
    if (state.editorFont !== previous.editorFont)
      applyEditorFont(state.editorFont);
    if (!isDesktop) return;
    if (
      state.favourites !== previous.favourites ||
      state.recentList !== previous.recentList
    )
      void writeLists(store);
    if (state.lang !== previous.lang && state.lang !== "")
      void writeLang(state.lang);
  });
}
