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
import { STORAGE_ERROR_CODES, type QuilloryIpc } from "./bridgeClient";
import { CLIENT_CLAIM } from "./bridgeHandles";
import {
  readBackendEvent,
  type BackendEventName,
  type BackendEvents,
} from "./backendEvents";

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
 * an `invoke` of their own: its rejections are as plug-ins have always had
 * them (see QuilloryIpc). The rest of the front-end uses the typed wrappers.
 */
export function invokeRaw<T = unknown>(
  cmd: string,
  args: object = {},
): Promise<T> {
  if (!channel) return Promise.reject(NO_SHELL_MESSAGE);
  return channel.invoke(cmd, args) as Promise<T>;
}

// The front-end's own calls: every rejection carries its code, for `ipcError`.
function call<T>(cmd: string, args: object = {}): Promise<T> {
  if (!channel) return Promise.reject(NO_SHELL_MESSAGE);
  return channel.call(cmd, args) as Promise<T>;
}

/** A framework plug-in command, addressed as "plugin:NAME|CMD". */
export function invokePlugin<T = unknown>(
  plugin: string,
  cmd: string,
  args: object = {},
): Promise<T> {
  return call<T>(`plugin:${plugin}|${cmd}`, args);
}

/**
 * Subscribes to an event of the back-end's, read as its table says (one whose
 * payload does not fit is dropped); resolves to the function that ends the
 * subscription.
 */
export async function listen<K extends BackendEventName>(
  event: K,
  handler: (payload: BackendEvents[K]) => void,
): Promise<() => void> {
  if (!channel) return () => {};
  const id = await channel.listen(event, (raw) => {
    const payload = readBackendEvent(event, raw);
    if (payload !== null) handler(payload);
  });
  return () => {
    void channel.unlisten(id).catch(() => {});
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  if (!channel) return Promise.resolve();
  return channel.emit(event, payload);
}

/**
 * The codes a back-end rejection carries beside its text (the back-end's
 * ipc/error_code.h): the storage errors' kinds first, then the refusals of the
 * commands themselves. A rejection that names no code of the set is told by
 * its text alone, "other".
 */
export const IPC_ERROR_CODES = [
  ...STORAGE_ERROR_CODES,
  "locked",
  "not_chosen",
  "not_open_vault",
  "invalid_args",
  "unknown_command",
  "closing",
  "failed",
  "cancelled",
  "archive",
  "other",
] as const;

export type IpcErrorCode = (typeof IPC_ERROR_CODES)[number];

const KNOWN_CODES: ReadonlySet<string> = new Set(IPC_ERROR_CODES);

/** What an archive error carries beside its code: its kind and its path or reason. */
export interface IpcErrorDetail {
  kind?: string;
  path?: string;
  reason?: string;
}

/**
 * A rejection of a back-end call as the page reads it: its code, its text as
 * `message`, and for the ZIP commands the archive error's kind with its path
 * or reason. Built by `ipcError` from the rejection as it arrives.
 */
export class IpcError extends Error {
  readonly code: IpcErrorCode;
  readonly kind?: string;
  readonly path?: string;
  readonly reason?: string;

  constructor(
    code: IpcErrorCode,
    message: string,
    detail: IpcErrorDetail = {},
  ) {
    super(message);
    this.name = "IpcError";
    this.code = code;
    this.kind = detail.kind;
    this.path = detail.path;
    this.reason = detail.reason;
  }
}

const codeOf = (value: unknown): IpcErrorCode =>
  typeof value === "string" && KNOWN_CODES.has(value)
    ? (value as IpcErrorCode)
    : "other";

const textOf = (value: unknown) =>
  typeof value === "string" ? value : undefined;

function objectText(o: Record<string, unknown>): string {
  if (typeof o.message === "string") return o.message;
  if (typeof o.reason === "string" && o.reason !== "") return o.reason;
  if (typeof o.path === "string") return o.path;
  try {
    return JSON.stringify(o);
  } catch {
    return String(o);
  }
}

/**
 * The IpcError of a rejection, the one place that reads the forms in which a
 * failure arrives: a text, a String object of the text with the code the
 * bridge read beside it (bridgeClient.ts), an archive error (an object tagged
 * by `kind`, its code beside it), an Error, or an IpcError already. Callers
 * switch on its `code` and show its `message`. A value that holds no text (a
 * number, undefined) has an empty message.
 */
export function ipcError(error: unknown): IpcError {
  if (error instanceof IpcError) return error;
  if (typeof error === "string") return new IpcError("other", error);
  if (error instanceof String)
    return new IpcError(
      codeOf((error as { code?: unknown }).code),
      error.valueOf(),
    );
  if (error instanceof Error) return new IpcError("other", error.message);
  if (!error || typeof error !== "object") return new IpcError("other", "");
  const o = error as Record<string, unknown>;
  return new IpcError(codeOf(o.code), objectText(o), {
    kind: textOf(o.kind),
    path: textOf(o.path),
    reason: textOf(o.reason),
  });
}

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
