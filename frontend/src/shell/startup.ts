// What the page does once at start: the web page over the sample vault, or the
// desktop start-up against the back-end.

import {
  currentGlobalSettings,
  getLockStatus,
  getStartupError,
  queueGlobalSettingsWrite,
  readGlobalSettings,
} from "../bridge/commands";
import { EXAMPLE_NOTE_NAME } from "../bridge/exampleNote";
import { initAppSettings } from "../bridge/startup";
import { PRODUCT_FOLDER } from "../bridge/vault";
import { loadLocale, preferredLanguage, resolveLocale } from "../i18n";
import { isDesktop } from "../platform/ipc";
import { asList } from "../state/entries";
import type { StorageBackend, EnterMode } from "../state/types";
import { useAppStore } from "../state/store";
import { openFile } from "../tabs/openFile";
import { DEFAULT_THEME_ID, refreshCustomThemes } from "../themes";

export interface StartupResult {
  databaseMissing: boolean;
  startupError: string | null;
  /** Whether the vault's settings ask for its database (the start-up error is then its failure). */
  databaseVault: boolean;
}

export async function runStartup(): Promise<StartupResult> {
  const store = useAppStore.getState();
  if (!isDesktop) {
    await loadLocale(resolveLocale(preferredLanguage()));
    store.setTheme(DEFAULT_THEME_ID);
    store.setDataDir(PRODUCT_FOLDER);
    store.setLang("en-US");
    return { databaseMissing: false, startupError: null, databaseVault: false };
  }

  const [merged, startupError, lock, global] = await Promise.all([
    initAppSettings(),
    getStartupError(),
    getLockStatus(),
    readGlobalSettings(),
  ]);
  const lang =
    typeof merged.lang === "string" && merged.lang !== ""
      ? resolveLocale(merged.lang)
      : resolveLocale(preferredLanguage());
  // The window's first screen is in the note-taker's language: its texts are
  // fetched while the rest starts, and nothing shows before they are here.
  const localeLoaded = loadLocale(lang).catch((err: unknown) => {
    console.error("[i18n] loading locale failed:", err);
  });
  store.setDataDir(
    typeof merged._vaultPath === "string" ? merged._vaultPath : "",
  );
  store.setFavourites(asList(merged.favourites));
  store.setRecentList(asList(merged.recent));
  try {
    await refreshCustomThemes();
  } catch {
    // Custom themes are optional; the built-in ones always work.
  }
  store.setTheme(
    typeof merged.theme === "string" && merged.theme !== ""
      ? merged.theme
      : DEFAULT_THEME_ID,
  );
  const editor = merged.editor as { font?: unknown } | undefined;
  store.setEditorFont(typeof editor?.font === "string" ? editor.font : "");
  store.setLang(lang);

  let uuid = typeof global.clientUuid === "string" ? global.clientUuid : "";
  if (!uuid) {
    uuid =
      typeof merged.clientUuid === "string" && merged.clientUuid
        ? merged.clientUuid
        : crypto.randomUUID();
    const settings = await currentGlobalSettings();
    void queueGlobalSettingsWrite({ ...settings, clientUuid: uuid });
  }
  store.setClientUuid(uuid);

  const backend = merged.storageBackend === "libsql" ? "libsql" : "filesystem";
  store.setStorageBackend(
    startupError ? "filesystem" : (backend as StorageBackend),
  );
  store.setEncryptionEnabled(merged.encryptionEnabled === true);
  store.setAutoLockTimeout(
    typeof merged.autoLockTimeout === "number" ? merged.autoLockTimeout : 15,
  );
  store.setAutoLockOnMinimize(merged.autoLockOnMinimize === true);
  store.setEnterMode(
    (merged.enterMode === "paragraph" ? "paragraph" : "normal") as EnterMode,
  );
  store.setSidebarView("tree");
  await localeLoaded;
  if (lock) store.setIsLocked(lock.is_locked);
  else if (
    merged.storageBackend === "libsql" &&
    merged.encryptionEnabled === true &&
    !startupError
  ) {
    // Without an answer we cannot know the vault is open: show the lock, not the notes.
    store.setIsLocked(true);
  }
  if (!startupError && lock?.is_locked && merged.encryptionEnabled !== true) {
    // The back-end holds the vault locked, so it is an encrypted database whatever the settings said.
    store.setStorageBackend("libsql");
    store.setEncryptionEnabled(true);
  }
  store.setSettingJson(merged);
  // A vault that just got its example note (the first start) shows it, rather than an empty editor.
  if (
    typeof merged._exampleNote === "string" &&
    !useAppStore.getState().isLocked &&
    useAppStore.getState().tabs.length === 0
  )
    openFile(
      {
        file_path: merged._exampleNote,
        file_name: EXAMPLE_NOTE_NAME,
        is_dir: false,
      },
      { caretAfterAll: true },
    );
  return {
    databaseMissing: startupError === "db_file_missing",
    startupError,
    databaseVault: backend === "libsql",
  };
}
