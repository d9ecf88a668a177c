// The start-up sequence inside the desktop shell: settings, vault, example note.

import { commands } from "../platform/ipc";
import {
  forgetDirectory,
  getStorageInfo,
  initVault,
  listDirectoryCached,
  readVaultSettings,
  tryReadGlobalSettings,
  type SettingsObject,
} from "./commands";
import { EXAMPLE_NOTE_NAME, EXAMPLE_NOTE_TEXT } from "./exampleNote";
import { getCurrentVault, setCurrentVault } from "./vault";

/**
 * A vault without any note gets the example note; answers its path when it was
 * written, else null. Every failure is ignored.
 */
export async function writeExampleNote(): Promise<string | null> {
  const vault = getCurrentVault();
  if (vault === "") return null;
  try {
    const listing = await listDirectoryCached(vault);
    if (listing.files.some((e) => e.file_name.endsWith(".md"))) return null;
    const path = `${vault}/${EXAMPLE_NOTE_NAME}`;
    await commands.writeFile(path, EXAMPLE_NOTE_TEXT);
    // The listing just read is cached without the note; the sidebar lists the
    // same folder right after start-up and must see it.
    forgetDirectory(vault);
    return path;
  } catch {
    // A vault we cannot list or write is reported by the screens that use it.
    return null;
  }
}

export async function initAppSettings(): Promise<SettingsObject> {
  // Independent questions go out together: each round trip delays the first drawn tree.
  const [read, info] = await Promise.all([
    tryReadGlobalSettings(),
    getStorageInfo(),
  ]);
  const global = read ?? {};
  const location = info?.location ?? "";
  setCurrentVault(location);

  let changed = false;
  if (!global.clientUuid) {
    global.clientUuid = crypto.randomUUID();
    changed = true;
  }
  if (!global.lastOpenedVault && location !== "") {
    global.lastOpenedVault = location;
    changed = true;
  }
  // Written at once: the back-end reads lastOpenedVault at its next start. A
  // file we could not read is left alone rather than replaced by these two keys.
  if (changed && read !== null)
    await commands.writeGlobalSettings(JSON.stringify(global));

  if (location !== "") {
    try {
      await initVault(location);
    } catch (err) {
      console.warn("initVault failed:", err);
    }
  }
  // The example note's check lists the vault root, which the tree then draws from the cache.
  const [vault, example] = await Promise.all([
    location === "" ? {} : readVaultSettings(location),
    writeExampleNote(),
  ]);
  return {
    ...global,
    ...vault,
    _vaultPath: location,
    ...(example ? { _exampleNote: example } : {}),
  };
}
