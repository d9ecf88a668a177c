import type { StateCreator } from "zustand";
import type { SettingsObject } from "../bridge/settingsQueue";
import type { ListEntry } from "../bridge/util";

export type EditorMode = "md" | "md-text";

export interface Tab {
  file_path: string;
  file_name: string;
  content: string | null;
  isDirty: boolean;
  editorMode?: EditorMode;
}

export type Entry = ListEntry;

export type Update<T> = T | ((current: T) => T);

export interface TabsSlice {
  tabs: Tab[];
  tabsById: Record<string, Tab>;
  activeTabPath: string | null;
  openTab(entry: Pick<Entry, "file_path" | "file_name">): void;
  closeTab(path: string): void;
  setActiveTab(path: string): void;
  reorderTab(from: number, to: number): void;
  updateTabContent(path: string, content: string | null): void;
  markTabDirty(path: string, dirty: boolean): void;
  setTabEditorMode(path: string, mode: EditorMode): void;
  closeOtherTabs(path: string): void;
  closeAllTabs(): void;
  renameTab(oldPath: string, newPath: string, newName: string): void;
}

export interface ListsSlice {
  recentList: Entry[];
  favourites: Entry[];
  setRecentList(update: Update<Entry[]>): void;
  setFavourites(update: Update<Entry[]>): void;
  isFavourite(entry: Pick<Entry, "file_path"> | null | undefined): boolean;
  /** Forgets a deleted file or folder in tabs and lists (entries below a folder stay). */
  setDeletingItem(entry: Pick<Entry, "file_path"> | null | undefined): void;
}

export type StorageBackend = "filesystem" | "libsql";
export type EnterMode = "paragraph" | "normal";
export type SaveStatus = "idle" | "saving" | "saved";

export interface SettingsSlice {
  refreshFolder: boolean;
  settingJson: SettingsObject;
  dataDir: string;
  vaultPath: string;
  theme: string;
  lang: string;
  editorFont: string;
  clientUuid: string;
  storageBackend: StorageBackend;
  encryptionEnabled: boolean;
  autoLockTimeout: number;
  autoLockOnMinimize: boolean;
  enterMode: EnterMode;
  sidebarView: string;
  isLocked: boolean;
  saveStatus: SaveStatus;
  setRefreshFolder(update: Update<boolean>): void;
  setSettingJson(value: SettingsObject): void;
  setDataDir(value: string): void;
  setVaultPath(value: string): void;
  setTheme(update: Update<string>): void;
  setLang(update: Update<string>): void;
  setEditorFont(update: Update<string>): void;
  setClientUuid(update: Update<string>): void;
  setStorageBackend(update: Update<StorageBackend>): void;
  setEncryptionEnabled(update: Update<boolean>): void;
  setAutoLockTimeout(update: Update<number>): void;
  setAutoLockOnMinimize(update: Update<boolean>): void;
  setEnterMode(update: Update<EnterMode>): void;
  setSidebarView(update: Update<string>): void;
  setIsLocked(update: Update<boolean>): void;
  setSaveStatus(value: SaveStatus): void;
}

export type AppState = TabsSlice & ListsSlice & SettingsSlice;

export type Slice<T> = StateCreator<
  AppState,
  [["zustand/subscribeWithSelector", never], ["zustand/persist", unknown]],
  [],
  T
>;

export function resolveUpdate<T>(update: Update<T>, current: T): T {
  return typeof update === "function"
    ? (update as (c: T) => T)(current)
    : update;
}
