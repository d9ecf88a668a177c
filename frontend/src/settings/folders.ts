// Changing the data folder: only folders inside Documents are accepted, and
// everything typed in the old vault is on disk before the switch.

import {
  flushPendingWrites,
  initVault,
  openFolderDialog,
  readVaultSettings,
  type SettingsObject,
} from "../bridge/commands";
import { writeExampleNote } from "../bridge/startup";
import { getDocumentsDir, setCurrentVault } from "../bridge/vault";
import { translate } from "../i18n";
import { asList } from "../state/entries";
import { showError, showInfo, showSuccess } from "../ui/toasts";
import { useAppStore } from "../state/store";
import { flushAllSaves } from "../tabs/saves";
import { writeGlobalKeys } from "./writes";

const normalise = (path: string) =>
  path.replace(/\\/g, "/").replace(/\/+$/, "");

/**
 * True when `path` is `folder` or lies below it, compared at a "/" boundary (so
 * "~/Documents-old" is not inside "~/Documents"). A path that climbs with ".."
 * or names "." is never inside: it could leave the folder it seems to be in.
 */
export function isInsideFolder(path: string, folder: string): boolean {
  const p = normalise(path);
  const f = normalise(folder);
  if (f === "" || !p.startsWith("/")) return false;
  if (p.split("/").some((segment) => segment === "." || segment === ".."))
    return false;
  return p === f || p.startsWith(`${f}/`);
}

function applyVaultSettings(settings: SettingsObject): void {
  const store = useAppStore.getState();
  store.setStorageBackend(
    settings.storageBackend === "libsql" ? "libsql" : "filesystem",
  );
  store.setEncryptionEnabled(settings.encryptionEnabled === true);
  store.setAutoLockTimeout(
    typeof settings.autoLockTimeout === "number"
      ? settings.autoLockTimeout
      : 15,
  );
  store.setAutoLockOnMinimize(settings.autoLockOnMinimize === true);
  store.setEnterMode(
    settings.enterMode === "paragraph" ? "paragraph" : "normal",
  );
  store.setSidebarView("tree");
  store.setFavourites(asList(settings.favourites));
  store.setRecentList(asList(settings.recent));
  store.closeAllTabs();
}

/**
 * "Change directory": pick a folder, check it, write out the old vault, then
 * make the new one current. Failures after the check are logged only.
 */
export async function changeDataFolder(startFolder: string): Promise<void> {
  showInfo(`${translate("TEXT_NOTE")}: ${translate("SETTING_ONLY_DOCUMENTS")}`);
  try {
    const chosen = await openFolderDialog(startFolder || "/");
    if (!chosen) return;
    const documents = await getDocumentsDir();
    if (!isInsideFolder(chosen, documents)) {
      showError(translate("SETTING_ONLY_DOCUMENTS"));
      return;
    }
    // Notes typed a moment ago and settings still waiting belong to the old
    // vault; they are written there before anything points elsewhere. A note
    // that cannot be written keeps the old vault open, with its tab and text.
    await flushAllSaves();
    await flushPendingWrites();
    await initVault(chosen);
    setCurrentVault(chosen);
    useAppStore.getState().setDataDir(chosen);
    await writeExampleNote();
    await writeGlobalKeys({ lastOpenedVault: chosen });
    applyVaultSettings(await readVaultSettings(chosen));
    showSuccess(`${translate("SETTING_DATA_DIR")}: ${chosen}`);
  } catch (err) {
    console.error("Changing the data folder failed:", err);
  }
}
