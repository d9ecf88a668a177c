// The front-end's idea of the vault in use, and the path helpers built on it.

import { path as pathPlugin } from "../platform/plugins";
import { dirCache, fileCache } from "./state";

export const PRODUCT_FOLDER = "Quillory";

let currentVault = "";
let documentsDir = "";
let vaultPathSink: ((path: string) => void) | null = null;

/** The store registers itself here when it is created, so the bridge never imports it. */
export function bindVaultPathSink(sink: ((path: string) => void) | null): void {
  vaultPathSink = sink;
}

export function getCurrentVault(): string {
  return currentVault;
}

export function setCurrentVault(path: string): void {
  if (currentVault !== "" && currentVault !== path) {
    fileCache.clear();
    dirCache.clear();
  }
  currentVault = path;
  vaultPathSink?.(path);
}

/** The Documents folder (without a trailing "/"); remembered for `vaultFilePath`. */
export async function getDocumentsDir(): Promise<string> {
  const dir = (await pathPlugin.documentDir()).replace(/\/+$/, "");
  documentsDir = dir;
  return dir;
}

/** Lets start-up (and tests) set the Documents folder without asking the shell again. */
export function rememberDocumentsDir(dir: string): void {
  documentsDir = dir.replace(/\/+$/, "");
}

export function vaultFilePath(name = "", absolute = true): string {
  if (absolute) {
    if (currentVault !== "") return `${currentVault}/${name}`;
    return `${documentsDir}/${PRODUCT_FOLDER}/${name}`;
  }
  if (currentVault === "") return `${PRODUCT_FOLDER}/${name}`;
  return `${currentVault.replace(`${documentsDir}/`, "")}/${name}`;
}

export function parentFolderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

export function splitPath(path: string): { path: string; fileName: string } {
  const parts = path.replace(/\\/g, "/").split("/");
  const fileName = parts.pop() ?? "";
  return { path: parts.join("/"), fileName };
}

export function folderOfPath(path: string): string {
  return splitPath(path).path;
}

export function relativeToRoot(path: string, root: string): string {
  const p = path.replace(/\\/g, "/");
  const r = root.replace(/\\/g, "/").replace(/\/+$/, "");
  if (r !== "" && p.startsWith(`${r}/`)) return p.slice(r.length + 1);
  return p;
}

/** Paths compared the way listings and settings may spell them: "\" as "/", no trailing "/". */
export function samePath(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
  return norm(a) === norm(b);
}
