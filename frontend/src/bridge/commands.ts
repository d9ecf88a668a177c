// Wrappers of the back-end's vault, settings, lock and archive commands, with
// the file and listing caches and the debounced settings writers.

import { commands, isDesktop, NO_TEXTS } from "../platform/ipc";
import type {
  DbMigrationSummary,
  DirListing,
  ExportSummary,
  FileEntry,
  ImportSummary,
  LockStatus,
  PassphraseState,
  StorageInfo,
} from "../platform/types";
import { dialog } from "../platform/plugins";
import { reportFileError } from "./report";
import {
  SettingsQueue,
  type SettingsObject,
  type SettingsUpdate,
} from "./settingsQueue";
import { dirCache, fileCache } from "./state";
import { getCurrentVault, parentFolderOf, vaultFilePath } from "./vault";

export type { SettingsObject, SettingsUpdate } from "./settingsQueue";

// ---- files and folders -------------------------------------------------------

export async function readFileCached(path: string): Promise<string> {
  if (!isDesktop) return "";
  const cached = fileCache.hit(path);
  if (cached !== undefined) return cached;
  const text = (await commands.readFile(path)) ?? "";
  fileCache.store(path, text);
  return text;
}

/**
 * Outside the desktop shell notes are written through the sample vault instead.
 * With `overwrite` the text replaces even a change on disk the page has not read.
 */
export async function writeFileCached(
  path: string,
  text: string,
  overwrite = false,
): Promise<void> {
  if (!isDesktop) return;
  await commands.writeFile(path, text, overwrite);
  fileCache.store(path, text);
}

export function forgetFile(path: string): void {
  fileCache.forget(path);
}

/** Empties both caches (the vault was locked or replaced). */
export function forgetAllCached(): void {
  fileCache.clear();
  dirCache.clear();
}

export async function listDirectoryCached(folder: string): Promise<DirListing> {
  if (!isDesktop || folder === "") return { files: [] };
  const startedAt = Date.now();
  const fresh = dirCache.fresh(folder, startedAt);
  if (fresh) return fresh;
  // Listings show names: the files' texts stay where they are.
  const listing = await commands.readDirectory(folder, NO_TEXTS);
  dirCache.store(folder, listing, startedAt);
  return listing;
}

/** The folder's listing when a fresh one is cached, without asking the back-end. */
export function cachedDirectory(folder: string): DirListing | undefined {
  if (!isDesktop || folder === "") return undefined;
  return dirCache.fresh(folder, Date.now());
}

export function forgetDirectory(folder: string): void {
  if (folder !== "") dirCache.forget(folder);
}

/**
 * What the wrappers that change the vault answer: null on success, else the
 * text to show for the failure (already written to the console).
 */
export type FileOpError = string | null;

async function fileOp(
  run: () => Promise<unknown>,
  forget: () => void,
): Promise<FileOpError> {
  try {
    await run();
  } catch (err) {
    return reportFileError(err);
  }
  forget();
  return null;
}

export function createFolder(
  parent: string = vaultFilePath(""),
  name: string,
): Promise<FileOpError> {
  return fileOp(
    () => commands.createDirRecursive(`${parent}/${name}`),
    () => forgetDirectory(parent),
  );
}

/**
 * Creates an empty note and answers its path. An existing file of that name is
 * never emptied: its path is answered as it is, and the caller opens it.
 */
export async function createNote(
  parent: string = vaultFilePath(""),
  name: string,
): Promise<string | undefined> {
  const path = `${parent}/${name}.md`;
  try {
    if (!(await commands.isFile(path))) await commands.writeFile(path, "");
    forgetDirectory(parent);
    return path;
  } catch (err) {
    reportFileError(err);
    return undefined;
  }
}

export function renameItem(
  entry: FileEntry,
  newName: string,
): Promise<FileOpError> {
  return fileOp(
    () => commands.renameFile(entry.file_path, newName),
    () => {
      forgetDirectory(parentFolderOf(entry.file_path));
      forgetFile(entry.file_path);
    },
  );
}

export function moveItems(
  paths: string[],
  destination: string,
): Promise<FileOpError> {
  return fileOp(
    () => commands.moveFiles(paths, destination),
    () => {
      for (const folder of new Set([...paths.map(parentFolderOf), destination]))
        forgetDirectory(folder);
      for (const path of paths) forgetFile(path);
    },
  );
}

export function deleteFolder(folder: string): Promise<FileOpError> {
  return fileOp(
    () => commands.deleteDir(folder),
    () => {
      forgetDirectory(parentFolderOf(folder));
      forgetDirectory(folder);
    },
  );
}

export function importZip(
  archivePath: string,
  targetPath: string,
): Promise<ImportSummary> {
  return commands.importZipToVault(archivePath, targetPath);
}

export function exportZip(
  sourcePath: string,
  archivePath: string,
): Promise<ExportSummary> {
  return commands.exportPathToZip(sourcePath, archivePath);
}

// ---- settings ----------------------------------------------------------------

/** Parses a settings text; an empty or null text is an empty object. */
function parseSettings(text: string | null | undefined): SettingsObject {
  if (text == null || text.trim() === "") return {};
  const value: unknown = JSON.parse(text);
  if (value === null) return {};
  if (typeof value !== "object" || Array.isArray(value))
    throw new Error("settings text is not a JSON object");
  return value as SettingsObject;
}

async function readGlobalStrict(): Promise<SettingsObject> {
  return parseSettings(await commands.readGlobalSettings());
}

async function readVaultStrict(vaultPath: string): Promise<SettingsObject> {
  return parseSettings(await commands.readVaultSettings(vaultPath));
}

/** The global settings, or null (after a warning) when they cannot be read as an object. */
export async function tryReadGlobalSettings(): Promise<SettingsObject | null> {
  if (!isDesktop) return {};
  try {
    return await readGlobalStrict();
  } catch (err) {
    console.warn("readGlobalSettings failed:", err);
    return null;
  }
}

export async function readGlobalSettings(): Promise<SettingsObject> {
  return (await tryReadGlobalSettings()) ?? {};
}

export async function readVaultSettings(
  vaultPath: string = getCurrentVault(),
): Promise<SettingsObject> {
  if (!isDesktop || !vaultPath) return {};
  try {
    return await readVaultStrict(vaultPath);
  } catch (err) {
    console.warn("readVaultSettings failed:", err);
    return {};
  }
}

const globalQueue = new SettingsQueue<null>({
  readCurrent: () => readGlobalStrict(),
  write: (_target, json) => commands.writeGlobalSettings(json),
  report: (err) => reportFileError(err),
});

const vaultQueue = new SettingsQueue<string>({
  readCurrent: (vaultPath) => readVaultStrict(vaultPath),
  write: (vaultPath, json) => commands.writeVaultSettings(vaultPath, json),
  report: (err) => reportFileError(err),
});

export function queueGlobalSettingsWrite(
  object: SettingsObject,
): Promise<void> {
  return globalQueue.queue(object, null);
}

export function queueVaultSettingsWrite(object: SettingsObject): Promise<void> {
  // Bound now: a later change of vault must not redirect this write.
  return vaultQueue.queue(object, getCurrentVault());
}

/**
 * Changes some keys of the global settings: `update` runs on the file's content
 * when the write is made, so keys other writers queue or wrote meanwhile stay.
 */
export function updateGlobalSettings(update: SettingsUpdate): Promise<void> {
  return globalQueue.update(update, null);
}

/** Changes some keys of the current vault's settings, as `updateGlobalSettings` does. */
export function updateVaultSettings(update: SettingsUpdate): Promise<void> {
  return vaultQueue.update(update, getCurrentVault());
}

/** The queued global object when a write is pending, else the file read afresh. */
export async function currentGlobalSettings(): Promise<SettingsObject> {
  return globalQueue.queuedCopy() ?? readGlobalSettings();
}

export async function currentVaultSettings(): Promise<SettingsObject> {
  return vaultQueue.queuedCopy() ?? readVaultSettings(getCurrentVault());
}

let flushHook: (() => unknown) | null = null;

export function setFlushHook(hook: () => unknown): void {
  flushHook = hook;
}

export function clearFlushHook(): void {
  flushHook = null;
}

export async function flushPendingWrites(): Promise<void> {
  const work: Promise<unknown>[] = [];
  if (flushHook) work.push(Promise.resolve().then(flushHook));
  work.push(globalQueue.flush(), vaultQueue.flush());
  await Promise.all(work);
}

// ---- vault, storage and lock -------------------------------------------------

export async function initVault(vaultPath: string): Promise<void> {
  if (!isDesktop || !vaultPath) return;
  await commands.initVault(vaultPath);
}

/** The answer of a status query, or null outside the shell and (after logging) on failure. */
async function statusOrNull<T>(
  name: string,
  query: () => Promise<T>,
): Promise<T | null> {
  if (!isDesktop) return null;
  try {
    return await query();
  } catch (err) {
    console.error(`${name} failed:`, err);
    return null;
  }
}

export function getStorageInfo(): Promise<StorageInfo | null> {
  return statusOrNull("getStorageInfo", commands.getStorageInfo);
}

export function getLockStatus(): Promise<LockStatus | null> {
  return statusOrNull("getLockStatus", commands.getLockStatus);
}

/** Locks the vault in the back-end; rejects with the back-end's message when it cannot. */
export async function lockDb(): Promise<void> {
  if (!isDesktop) return;
  await commands.lockDb();
}

export async function unlockDb(passphrase: string): Promise<void> {
  if (!isDesktop) return;
  await commands.unlockDb(passphrase);
}

export async function getStartupError(): Promise<string | null> {
  if (!isDesktop) return null;
  return commands.getStartupError();
}

export function migrateFsToDb(
  passphrase: string,
  force = false,
): Promise<DbMigrationSummary> {
  return commands.migrateFsToDb(passphrase === "" ? null : passphrase, force);
}

export function checkDbPassphrase(
  passphrase: string,
): Promise<PassphraseState> {
  return commands.checkDbPassphrase(passphrase === "" ? null : passphrase);
}

export async function quitApp(): Promise<void> {
  await commands.quitApp();
}

export async function resetToFilesystem(): Promise<void> {
  await commands.resetToFilesystem();
}

export async function openFolderDialog(
  defaultPath?: string,
): Promise<string | undefined> {
  const chosen = await dialog.open({
    title: "Open Folder",
    directory: true,
    multiple: false,
    defaultPath: defaultPath || "/",
    filters: [{ name: "dir", extensions: ["md", "json"] }],
  });
  if (typeof chosen === "string") return chosen;
  return undefined;
}
