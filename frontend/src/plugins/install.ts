// Installing and removing user plug-ins for the manager: the back-end unpacks
// or deletes the plug-in's folder, the host then runs or withdraws it at once.

import { getStorageInfo } from "../bridge/commands";
import { commands, ipcError } from "../platform/ipc";
import type { InstalledPlugin } from "../platform/types";
import { dialog, fs } from "../platform/plugins";
import { useAppStore } from "../state/store";
import {
  downloadArchive,
  galleryProblem,
  writeTemporaryArchive,
  type RegistryRecord,
} from "./gallery";
import { removePlugin } from "./host";
import { forgetDecisions } from "./approvals";
import { forgetUserPlugin, reloadUserPlugin } from "./loader";
import { label } from "./texts";

export type Outcome =
  | { ok: true; message: string }
  | { ok: false; message: string; detail?: string };

const noVault = () =>
  label("PLUGINS_INSTALL_NO_VAULT", "Open a vault before installing a plugin.");

/** The store's vault, else the storage's location; installing keeps a path found so. */
export async function findVault(remember: boolean): Promise<string> {
  const store = useAppStore.getState();
  if (store.vaultPath) return store.vaultPath;
  const location = (await getStorageInfo())?.location ?? "";
  if (location && remember) store.setVaultPath(location);
  return location;
}

async function activateInstalled(
  installed: InstalledPlugin,
  restartHint: string,
): Promise<Outcome> {
  const result = await reloadUserPlugin(installed.id, { approve: true });
  if (!result.ok)
    return {
      ok: false,
      message: `Installed ${installed.name} but activation failed: ${result.error}. ${restartHint}`,
    };
  return {
    ok: true,
    message: `Installed ${installed.name} v${installed.version}.`,
  };
}

/** The manager's "Install from zip file": null when the user chose nothing. */
export async function installFromDisk(): Promise<Outcome | null> {
  const vault = await findVault(true);
  if (!vault) return { ok: false, message: noVault() };
  let chosen: string | string[] | null;
  try {
    chosen = await dialog.open({
      multiple: false,
      directory: false,
      filters: [{ name: "Plugin zip", extensions: ["zip"] }],
    });
  } catch (err) {
    return {
      ok: false,
      message: `Could not open file picker: ${ipcError(err).message}`,
    };
  }
  const zipPath = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!zipPath) return null;
  let installed: InstalledPlugin;
  try {
    installed = await commands.installPluginFromZip(zipPath, vault);
  } catch (err) {
    return { ok: false, message: `Install failed: ${ipcError(err).message}` };
  }
  return activateInstalled(installed, "Restart the app to retry.");
}

/** A gallery card's install: download, check, install, activate. */
export async function installFromGallery(
  record: RegistryRecord,
): Promise<Outcome> {
  const vault = await findVault(true);
  if (!vault) return { ok: false, message: noVault() };
  let installed: InstalledPlugin;
  try {
    const bytes = await downloadArchive(
      record,
      useAppStore.getState().clientUuid,
    );
    const archive = await writeTemporaryArchive(record, bytes);
    try {
      installed = await commands.installPluginFromZip(archive, vault);
    } finally {
      await fs.remove(archive).catch(() => {});
    }
  } catch (err) {
    return { ok: false, ...galleryProblem(err) };
  }
  return activateInstalled(installed, "Restart the app.");
}

/** Removes the plug-in's folder, withdraws it and forgets this computer's decisions on it. */
export async function uninstall(plugin: {
  folder: string;
  id: string;
  name: string;
}): Promise<Outcome> {
  const vault = await findVault(false);
  if (!vault) return { ok: false, message: noVault() };
  try {
    await commands.uninstallPlugin(vault, plugin.folder);
  } catch (err) {
    return { ok: false, message: `Uninstall failed: ${ipcError(err).message}` };
  }
  removePlugin(plugin.id);
  forgetUserPlugin(plugin.folder);
  void forgetDecisions(plugin.id);
  return { ok: true, message: `Uninstalled ${plugin.name}.` };
}
