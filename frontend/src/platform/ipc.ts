// The one place that talks to the desktop shell. Every back-end command has a
// typed function here; framework plug-in calls go through `invokePlugin`.
//
// The shell's user script leaves its client for this module to take, once, while
// the page's modules load (see bridgeHandles.ts): no global handle stays behind
// for a later script, a plug-in among them. Whether there was one to take decides,
// once per page, whether the front-end runs inside the desktop application or as
// a plain web page over the sample vault.

import type {
  DbExportSummary,
  DbMigrationSummary,
  DbToFsPlan,
  DirListing,
  ExportSummary,
  FileItemMetadata,
  FolderNewerThanDb,
  ImageFetchResult,
  ImportSummary,
  InstalledPlugin,
  LockStatus,
  PassphraseState,
  StorageInfo,
} from "./types";
import type { QuilloryIpc } from "./bridgeClient";
import { CLIENT_CLAIM } from "./bridgeHandles";

export type { QuilloryIpc } from "./bridgeClient";

function takeClient(): QuilloryIpc | undefined {
  if (typeof window === "undefined") return undefined;
  const claim = (window as unknown as Record<string, unknown>)[CLIENT_CLAIM];
  return typeof claim === "function"
    ? (claim as () => QuilloryIpc)()
    : undefined;
}

const channel: QuilloryIpc | undefined = takeClient();

/** True inside the desktop shell; false in an ordinary browser. Never changes. */
export const isDesktop: boolean = channel !== undefined;

/** The rejection of any call made outside the desktop shell. */
export const NO_SHELL_MESSAGE =
  "The desktop back-end is not available in this page";

/**
 * Raw call of a command key. Kept for the plug-in host, which hands plug-ins
 * an `invoke` of their own; the rest of the front-end uses the typed wrappers.
 */
export function invokeRaw<T = unknown>(
  cmd: string,
  args: object = {},
): Promise<T> {
  if (!channel) return Promise.reject(NO_SHELL_MESSAGE);
  return channel.invoke(cmd, args) as Promise<T>;
}

/** A framework plug-in command, addressed as "plugin:NAME|CMD". */
export function invokePlugin<T = unknown>(
  plugin: string,
  cmd: string,
  args: object = {},
): Promise<T> {
  return invokeRaw<T>(`plugin:${plugin}|${cmd}`, args);
}

/** Subscribes to an app-wide event; resolves to the function that ends the subscription. */
export async function listen(
  event: string,
  handler: (payload: unknown) => void,
): Promise<() => void> {
  if (!channel) return () => {};
  const id = await channel.listen(event, handler);
  return () => {
    void channel.unlisten(id).catch(() => {});
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  if (!channel) return Promise.resolve();
  return channel.emit(event, payload);
}

/**
 * Text of a rejection value: back-end errors are texts (a storage error's a
 * String object with its code, see errorCode), archive errors tagged objects.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof String) return error.valueOf();
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object") {
    const o = error as Record<string, unknown>;
    if (typeof o.message === "string") return o.message;
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

/**
 * The kinds of the back-end's storage errors, as their rejections name them
 * (see bridgeClient.ts). A rejection without a code is another failure.
 */
export type StorageErrorCode =
  | "not_found"
  | "already_exists"
  | "permission_denied"
  | "io"
  | "database"
  | "migration"
  | "invalid_path"
  | "wrong_passphrase"
  | "encryption_not_enabled"
  | "incompatible_config"
  | "blob_unavailable"
  | "message"
  | "changed_on_disk"
  | "gone_from_disk"
  | "too_large";

/** The storage error code a rejection carries, or null. */
export function errorCode(error: unknown): StorageErrorCode | null {
  const code =
    error && typeof error === "object"
      ? (error as { code?: unknown }).code
      : undefined;
  return typeof code === "string" ? (code as StorageErrorCode) : null;
}

/** The kind-tagged rejection of the two ZIP commands. */
export interface ArchiveError {
  kind: string;
  [field: string]: unknown;
}

export function isArchiveError(error: unknown): error is ArchiveError {
  return (
    !!error &&
    typeof error === "object" &&
    typeof (error as ArchiveError).kind === "string"
  );
}

const call = invokeRaw;

// Application commands, grouped as the back-end groups them. Argument keys are
// camelCase, exactly as the back-end decodes them.
/** Whether a listing or a search carries each file's text (it does unless told not to). */
export interface TextsOption {
  withTexts: boolean;
}

/** For callers that show names and never read `file_text`: the back-end reads no file for them. */
export const NO_TEXTS: TextsOption = { withTexts: false };

export const commands = {
  greet: (name: string) => call<string>("greet", { name }),
  getStartupError: () => call<string | null>("get_startup_error"),
  listFontFamilies: () => call<string[]>("list_font_families"),
  publishThemeCss: () => call<string>("publish_theme_css"),

  initVault: (vaultPath: string) => call<null>("init_vault", { vaultPath }),
  readGlobalSettings: () => call<string>("read_global_settings"),
  writeGlobalSettings: (json: string) =>
    call<null>("write_global_settings", { json }),
  readVaultSettings: (vaultPath: string) =>
    call<string>("read_vault_settings", { vaultPath }),
  writeVaultSettings: (vaultPath: string, json: string) =>
    call<null>("write_vault_settings", { vaultPath, json }),
  resetToFilesystem: () => call<null>("reset_to_filesystem"),

  checkDbPassphrase: (passphrase: string | null) =>
    call<PassphraseState>("check_db_passphrase", { passphrase }),
  unlockDb: (passphrase: string) => call<null>("unlock_db", { passphrase }),
  lockDb: () => call<null>("lock_db"),
  getLockStatus: () => call<LockStatus>("get_lock_status"),
  exportDbToFs: (targetDir: string) =>
    call<DbExportSummary>("export_db_to_fs", { targetDir }),
  migrateFsToDb: (passphrase: string | null, force: boolean) =>
    call<DbMigrationSummary>("migrate_fs_to_db", { passphrase, force }),
  compareExistingDb: (passphrase: string) =>
    call<FolderNewerThanDb>("compare_existing_db", { passphrase }),
  /** With `bringIn` false the database is used as it is, the folder's newer notes left out. */
  useExistingDb: (passphrase: string, bringIn: boolean) =>
    call<null>("use_existing_db", { passphrase, bringIn }),
  planDbToFs: () => call<DbToFsPlan>("plan_db_to_fs"),
  moveDbToFs: () => call<DbExportSummary>("move_db_to_fs"),
  quitApp: () => call<null>("quit_app"),

  isFile: (path: string) => call<boolean>("is_file", { path }),
  readFile: (filePath: string) =>
    call<string | null>("read_file", { filePath }),
  /** With `overwrite`, written even over a change on disk the page has not read. */
  writeFile: (filePath: string, text: string, overwrite = false) =>
    call<boolean>(
      "write_file",
      overwrite ? { filePath, text, overwrite } : { filePath, text },
    ),
  writeFileBytes: (filePath: string, bytes: number[]) =>
    call<boolean>("write_file_bytes", { filePath, bytes }),
  deleteFile: (filePath: string) => call<boolean>("delete_file", { filePath }),
  createDirRecursive: (dirPath: string) =>
    call<boolean>("create_dir_recursive", { dirPath }),
  deleteDir: (dirPath: string) => call<boolean>("delete_dir", { dirPath }),
  renameFile: (filePath: string, newName: string) =>
    call<boolean>("rename_file_cmd", { filePath, newName }),
  moveFiles: (filePaths: string[], destDir: string) =>
    call<boolean>("move_files", { filePaths, destDir }),
  readDirectory: (dir: string, texts?: TextsOption) =>
    call<DirListing>("read_directory", { dir, ...texts }),
  findFiles: (path: string, name: string, texts?: TextsOption) =>
    call<DirListing>("find_files", { path, name, ...texts }),
  getStorageInfo: () => call<StorageInfo>("get_storage_info"),
  getFileMetadata: (filePath: string) =>
    call<FileItemMetadata | null>("get_file_metadata", { filePath }),
  setFileMetadata: (
    filePath: string,
    description: string | null,
    summary: string | null,
  ) => call<null>("set_file_metadata", { filePath, description, summary }),

  readFileBytes: (filePath: string) =>
    call<number[]>("read_file_bytes", { filePath }),
  writeImageBlob: (
    hash: string,
    filePath: string,
    mime: string,
    bytes: number[],
  ) => call<null>("write_image_blob", { hash, filePath, mime, bytes }),
  deleteImageBlob: (hash: string, filePath: string) =>
    call<null>("delete_image_blob", { hash, filePath }),
  promoteImageToFileEntry: (hash: string, destAbsPath: string) =>
    call<null>("promote_image_to_file_entry", { hash, destAbsPath }),
  fetchImageBytes: (url: string) =>
    call<ImageFetchResult>("fetch_image_bytes", { url }),

  exportPathToZip: (srcPath: string, destZipPath: string) =>
    call<ExportSummary>("export_path_to_zip", { srcPath, destZipPath }),
  importZipToVault: (zipPath: string, targetAbsPath: string) =>
    call<ImportSummary>("import_zip_to_vault", { zipPath, targetAbsPath }),
  installPluginFromZip: (zipPath: string, vaultPath: string) =>
    call<InstalledPlugin>("install_plugin_from_zip", { zipPath, vaultPath }),
  listPluginIds: (vaultPath: string) =>
    call<string[]>("list_plugin_ids", { vaultPath }),
  readPluginFile: (vaultPath: string, pluginId: string, fileName: string) =>
    call<string>("read_plugin_file", { vaultPath, pluginId, fileName }),
  uninstallPlugin: (vaultPath: string, pluginId: string) =>
    call<null>("uninstall_plugin", { vaultPath, pluginId }),

  publishMdToHtml: (md: string, opts: object | null = null) =>
    call<string>("publish_md_to_html", { md, opts }),
} as const;
