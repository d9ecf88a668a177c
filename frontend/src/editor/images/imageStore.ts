// Where pasted and dropped pictures go, and how a note's image references become
// addresses the web view can load: the "qly-img" scheme for a database vault, the
// asset protocol for a folder vault.

import { getCurrentVault } from "../../bridge/vault";
import { commands } from "../../platform/ipc";
import { fs } from "../../platform/plugins";
import { useAppStore } from "../../state/store";

export const IMAGE_SIZE_LIMIT = 26214400;

const EXTENSIONS: Record<string, string> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/jpg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
  "image/svg+xml": "svg",
  "image/bmp": "bmp",
};

export function extensionForType(type: string): string | undefined {
  return EXTENSIONS[type.toLowerCase()];
}

export type StoreResult =
  | { ok: true; relPath: string }
  | { ok: false; kind: "no-vault" }
  | { ok: false; kind: "too-large" }
  | { ok: false; kind: "unsupported-type"; type: string }
  | { ok: false; kind: "write-failed"; message: string };

const isFolderVault = () =>
  useAppStore.getState().storageBackend === "filesystem";
const vaultRoot = () => getCurrentVault().replace(/[\\/]+$/, "");
const slashes = (p: string) => p.replace(/\\/g, "/");

function localDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

async function digestPrefix(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(
    await crypto.subtle.digest("SHA-256", bytes as BufferSource),
  );
  return Array.from(digest.slice(0, 6), (b) =>
    b.toString(16).padStart(2, "0"),
  ).join("");
}

/** What the store reads of a picture: a File, or a stand-in whose bytes were kept back. */
export type Picture = Pick<Blob, "size" | "type" | "arrayBuffer">;

export async function storePastedImage(
  file: Picture,
  now: Date = new Date(),
): Promise<StoreResult> {
  if (vaultRoot() === "") return { ok: false, kind: "no-vault" };
  if (file.size > IMAGE_SIZE_LIMIT) return { ok: false, kind: "too-large" };
  const ext = extensionForType(file.type);
  if (!ext)
    return {
      ok: false,
      kind: "unsupported-type",
      type: file.type || "(unknown)",
    };
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const hash = await digestPrefix(bytes);
    const folder = `_images/${localDate(now)}`;
    const name = `${hash}.${ext}`;
    const absPath = `${vaultRoot()}/${folder}/${name}`;
    if (isFolderVault()) {
      await fs.mkdir(`${vaultRoot()}/${folder}`, true).catch(() => {});
      const exists = await fs.exists(absPath).catch(() => false);
      if (!exists) await fs.writeFile(absPath, bytes);
    } else {
      await commands.writeImageBlob(
        hash,
        absPath,
        file.type,
        Array.from(bytes),
      );
    }
    return { ok: true, relPath: `/${folder}/${name}` };
  } catch (err) {
    return { ok: false, kind: "write-failed", message: String(err) };
  }
}

/** "25 MB", "3 KB", "12 B". */
export function formatSize(bytes: number | undefined): string {
  if (bytes === undefined || !Number.isFinite(bytes)) return "?";
  if (bytes >= 1048576) return `${Math.round(bytes / 1048576)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

const PASS_THROUGH = /^(?:data:|https?:\/\/|asset:|blob:|qly-img:|quillory:)/i;

/** The note's folder, relative to the vault root ("" at the root or without a note). */
function noteFolderInVault(notePath: string | null): string {
  if (!notePath) return "";
  let p = slashes(notePath);
  const root = slashes(vaultRoot());
  // Only a whole leading folder is the vault: "/v/notes2" does not lie in "/v/notes".
  if (root !== "" && (p === root || p.startsWith(`${root}/`)))
    p = p.slice(root.length);
  p = p.replace(/^\/+/, "");
  const cut = p.lastIndexOf("/");
  return cut < 0 ? "" : p.slice(0, cut);
}

function normalise(path: string): string[] {
  const out: string[] = [];
  for (const seg of path.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") out.pop();
    else out.push(seg);
  }
  return out;
}

/** The reference of the note at `notePath` as a path inside the vault, before normalising. */
function inVault(ref: string, notePath: string | null): string {
  if (ref.startsWith("/")) return ref.replace(/^\/+/, "");
  const folder = noteFolderInVault(notePath);
  return folder ? `${folder}/${ref}` : ref;
}

/**
 * The path below the vault root of the picture a note at `notePath` refers to
 * by `reference` (no scheme): "/" from the vault root, anything else from the
 * note's folder, never above the root.
 */
export function pictureInVault(
  reference: string,
  notePath: string | null,
): string {
  return normalise(inVault(reference.trim(), notePath)).join("/");
}

/** The address the page loads the picture a note at `notePath` refers to from. */
export function imageDisplayUrl(
  reference: string,
  notePath: string | null,
): string {
  if (reference === "") return reference;
  const ref = reference.trim();
  if (PASS_THROUGH.test(ref) || vaultRoot() === "") return ref;
  const segments = pictureInVault(ref, notePath).split("/");
  if (!isFolderVault())
    return `qly-img://localhost/${segments.map(encodeURIComponent).join("/")}`;
  return `asset://localhost/${encodeURIComponent(`${vaultRoot()}/${segments.join("/")}`)}`;
}

/** The absolute path of an image a note refers to (the key of its description), or null. */
export function imageFilePath(
  reference: string,
  notePath: string | null,
): string | null {
  if (
    vaultRoot() === "" ||
    reference === "" ||
    reference.split("/").includes("..")
  )
    return null;
  return `${vaultRoot()}/${inVault(reference, notePath)}`;
}

/** The blob hash a path names: its file name before the extension, 10 to 32 hex digits. */
export function imageBlobHash(path: string): string | null {
  const name = path.split("/").pop() ?? "";
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return /^[0-9a-fA-F]{10,32}$/.test(stem) ? stem.toLowerCase() : null;
}

export async function deleteImageFile(
  reference: string,
  notePath: string | null,
): Promise<boolean> {
  const file = imageFilePath(reference, notePath);
  if (!file) return false;
  try {
    if (isFolderVault()) {
      await commands.deleteFile(file);
    } else {
      const hash = imageBlobHash(reference.replace(/^\/+/, ""));
      if (!hash) return false;
      await commands.deleteImageBlob(hash, file);
    }
    return true;
  } catch (err) {
    console.error("[images] deleting failed:", err);
    return false;
  }
}

export async function imageDescription(
  reference: string,
  notePath: string | null,
): Promise<string> {
  const file = imageFilePath(reference, notePath);
  if (!file) return "";
  try {
    return (await commands.getFileMetadata(file))?.description ?? "";
  } catch {
    return "";
  }
}

const NOTE = /\.(?:md|txt)$/i;

/**
 * Whether a note other than `exceptNote` mentions the image's file name. Walks the
 * vault's listings (which carry the notes' texts) and skips its hidden folder.
 */
export async function referencedElsewhere(
  reference: string,
  exceptNote: string | null,
): Promise<boolean> {
  const name = reference.split("/").pop() ?? "";
  const root = vaultRoot();
  if (name === "" || root === "") return false;
  const except = exceptNote ? slashes(exceptNote) : null;
  const pending = [root];
  while (pending.length > 0) {
    const dir = pending.pop() as string;
    const listing = await commands.readDirectory(dir);
    for (const entry of listing.files) {
      if (entry.is_dir) {
        if (entry.file_name !== ".quillory") pending.push(entry.file_path);
      } else if (
        NOTE.test(entry.file_name) &&
        slashes(entry.file_path) !== except
      ) {
        const unlisted = entry.file_text === "" && (entry.size ?? 0) > 0;
        const text = unlisted
          ? ((await commands.readFile(entry.file_path)) ?? "")
          : entry.file_text;
        if (text.includes(name)) return true;
      }
    }
  }
  return false;
}
