// Typed calls of the framework plug-ins that the desktop shell implements.
// Argument objects follow the shell's plug-in protocol: paths under `path`,
// dialog settings under `options`, known folders by their directory number.

import { invokePlugin, isDesktop } from "./ipc";

/** Known folders of the path plug-in, by the numbers its `resolve_directory` takes. */
export const BaseDirectory = {
  Document: 6,
  Temp: 12,
  AppData: 14,
} as const;

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink?: boolean;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const fs = {
  exists: (path: string) => invokePlugin<boolean>("fs", "exists", { path }),
  mkdir: (path: string, recursive = true) =>
    invokePlugin<null>("fs", "mkdir", { path, options: { recursive } }),
  readDir: (path: string) =>
    invokePlugin<DirEntry[]>("fs", "read_dir", { path }),
  readTextFile: (path: string) =>
    invokePlugin<string>("fs", "read_text_file", { path }),
  writeTextFile: (path: string, data: string) =>
    invokePlugin<null>("fs", "write_text_file", { path, data }),
  /** `createNew`: the file must not exist yet (nor a link in its place); it is made readable by its owner only. */
  writeFile: (
    path: string,
    data: Uint8Array | number[],
    options: { createNew?: boolean } = {},
  ) =>
    invokePlugin<null>("fs", "write_file", {
      path,
      data: Array.from(data),
      options,
    }),
  remove: (path: string, recursive = false) =>
    invokePlugin<null>("fs", "remove", { path, options: { recursive } }),
};

export const path = {
  resolveDirectory: (directory: number) =>
    invokePlugin<string>("path", "resolve_directory", { directory }),
  documentDir: () => path.resolveDirectory(BaseDirectory.Document),
  appDataDir: () => path.resolveDirectory(BaseDirectory.AppData),
  tempDir: () => path.resolveDirectory(BaseDirectory.Temp),
  join: (...paths: string[]) => invokePlugin<string>("path", "join", { paths }),
};

/**
 * A new file of the temporary folder whose name nobody can guess ahead, for a file
 * the page creates with `createNew` (never through a link someone placed there):
 * the shell lets the page make such scratch files, named by their kind, and use
 * them afterwards.
 */
export async function scratchPath(
  kind: "plugin",
  name: string,
  extension: string,
): Promise<string> {
  const random = [...crypto.getRandomValues(new Uint8Array(16))]
    .map((b) => b.toString(16).padStart(2, "0"))
    .join("");
  return path.join(
    await path.tempDir(),
    `quillory-${kind}-${name}-${random}.${extension}`,
  );
}

export const dialog = {
  /** The chosen path (or paths with `multiple`), or null when the user cancels. */
  open: (options: OpenDialogOptions) =>
    invokePlugin<string | string[] | null>("dialog", "open", { options }),
  save: (options: SaveDialogOptions) =>
    invokePlugin<string | null>("dialog", "save", { options }),
};

export const opener = {
  openPath: (target: string) =>
    invokePlugin<null>("opener", "open_path", { path: target }),
  revealItemInDir: (target: string) =>
    invokePlugin<null>("opener", "reveal_item_in_dir", { path: target }),
};

export const shell = {
  /** Opens a web address (or mailto:/tel:) with the system's default handler. */
  open: (target: string) =>
    invokePlugin<null>("shell", "open", { path: target }),
};

export const os = {
  type: () => invokePlugin<string>("os", "os_type"),
  version: () => invokePlugin<string>("os", "version"),
};

/**
 * A picture the shell hands over from outside the page. `bytes` is null when the
 * vault would refuse it anyway (its type, or more than the vault takes).
 */
export interface OutsidePicture {
  mime: string;
  size: number;
  bytes: number[] | null;
}

/** A file dropped from outside; `error` when it could not be read. */
export interface DroppedFile extends OutsidePicture {
  name: string;
  error?: string;
}

export const clipboard = {
  readText: () => invokePlugin<string>("clipboard-manager", "read_text"),
  /** The picture on the system clipboard, or null when it holds none. */
  readImage: () =>
    invokePlugin<OutsidePicture | null>("clipboard-manager", "read_image"),
};

export const drop = {
  /** The files of the drop that just reached the page; handed over once, [] when there are none. */
  takeFiles: () => invokePlugin<DroppedFile[]>("drop", "take_files"),
};

export const LogLevel = {
  Trace: 1,
  Debug: 2,
  Info: 3,
  Warn: 4,
  Error: 5,
} as const;

/** One line in the application log; never rejects (logging must not break a flow). */
export function logLine(level: number, message: string): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  return invokePlugin<null>("log", "log", { level, message }).then(
    () => undefined,
    () => undefined,
  );
}

export interface HttpResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: Uint8Array;
}

/**
 * GET/POST through the HTTP plug-in inside the shell (its allow-list applies),
 * the browser's own fetch outside it.
 */
export async function httpFetch(
  url: string,
  init: {
    method?: string;
    headers?: Record<string, string>;
    body?: string;
  } = {},
): Promise<HttpResponse> {
  const method = init.method ?? "GET";
  if (!isDesktop) {
    const res = await fetch(url, {
      method,
      headers: init.headers,
      body: init.body,
    });
    return {
      status: res.status,
      statusText: res.statusText,
      url: res.url,
      headers: [...res.headers.entries()],
      body: new Uint8Array(await res.arrayBuffer()),
    };
  }
  const res = await invokePlugin<{
    status: number;
    statusText: string;
    url: string;
    headers: [string, string][];
    body: number[];
  }>("http", "fetch", {
    url,
    method,
    headers: init.headers ?? {},
    body: init.body,
    responseType: "binary",
  });
  return { ...res, body: Uint8Array.from(res.body) };
}

/** Base address of the product web site (the only host on the HTTP allow-list). */
export const PRODUCT_SITE: string =
  import.meta.env.VITE_QUILLORY_SITE ?? "https://quillory.example";
