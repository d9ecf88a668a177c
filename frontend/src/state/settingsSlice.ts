import { DEFAULT_THEME_ID } from "../themes/registry";
import {
  resolveUpdate,
  type SettingsSlice,
  type Slice,
  type Update,
} from "./types";

export const createSettingsSlice: Slice<SettingsSlice> = (set, get) => {
  // One setter per field; value-or-updater for all but the four plain ones.
  const updater =
    <K extends keyof SettingsSlice>(key: K) =>
    (update: Update<SettingsSlice[K]>) =>
      set({
        [key]: resolveUpdate<SettingsSlice[K]>(update, get()[key]),
      } as Partial<SettingsSlice>);
  return {
    refreshFolder: false,
    settingJson: {},
    dataDir: "",
    vaultPath: "",
    theme: DEFAULT_THEME_ID,
    lang: "",
    editorFont: "",
    clientUuid: "",
    storageBackend: "filesystem",
    encryptionEnabled: false,
    autoLockTimeout: 15,
    autoLockOnMinimize: false,
    enterMode: "paragraph",
    sidebarView: "tree",
    isLocked: false,
    saveStatus: "idle",
    setRefreshFolder: updater("refreshFolder"),
    setSettingJson: (settingJson) => set({ settingJson }),
    setDataDir: (dataDir) => set({ dataDir }),
    setVaultPath: (vaultPath) => set({ vaultPath }),
    setTheme: updater("theme"),
    setLang: updater("lang"),
    setEditorFont: updater("editorFont"),
    setClientUuid: updater("clientUuid"),
    setStorageBackend: updater("storageBackend"),
    setEncryptionEnabled: updater("encryptionEnabled"),
    setAutoLockTimeout: updater("autoLockTimeout"),
    setAutoLockOnMinimize: updater("autoLockOnMinimize"),
    setEnterMode: updater("enterMode"),
    setSidebarView: updater("sidebarView"),
    setIsLocked: updater("isLocked"),
    setSaveStatus: (saveStatus) => set({ saveStatus }),
  };
};
