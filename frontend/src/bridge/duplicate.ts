// Copying a note or folder beside itself under a "copy" name.

import type { FileEntry } from "../platform/types";
import { commands } from "../platform/ipc";
import {
  forgetDirectory,
  listDirectoryCached,
  readFileCached,
  writeFileCached,
} from "./commands";
import { reportFileError } from "./report";
import { parentFolderOf } from "./vault";

// Text round-trips through UTF-8 would corrupt these, so they are not copied.
const BINARY_EXTENSIONS = new Set(
  "png jpg jpeg gif webp bmp ico svg heic heif mp3 wav ogg flac aac m4a mp4 mov avi mkv webm m4v pdf zip tar gz 7z rar dmg exe bin so dylib ttf otf woff woff2".split(
    " ",
  ),
);

function splitExtension(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return [name, ""];
  return [name.slice(0, dot), name.slice(dot)];
}

async function nameIsFree(folder: string, name: string): Promise<boolean> {
  forgetDirectory(folder);
  const listing = await listDirectoryCached(folder);
  return !listing.files.some((e) => e.file_name === name);
}

async function copyName(folder: string, name: string): Promise<string> {
  const [base, ext] = splitExtension(name);
  const first = `${base} copy${ext}`;
  if (await nameIsFree(folder, first)) return first;
  for (let i = 2; i <= 999; i++) {
    const candidate = `${base} copy ${i}${ext}`;
    if (await nameIsFree(folder, candidate)) return candidate;
  }
  throw new Error(
    `duplicateItem: no unique name for ${name} after 1000 attempts`,
  );
}

async function copyEntry(source: FileEntry, target: string): Promise<void> {
  if (source.is_dir) {
    await commands.createDirRecursive(target);
    const children = (await listDirectoryCached(source.file_path)).files;
    for (const child of children)
      await copyEntry(child, `${target}/${child.file_name}`);
    return;
  }
  const dot = source.file_name.lastIndexOf(".");
  const ext = dot < 0 ? "" : source.file_name.slice(dot + 1).toLowerCase();
  if (BINARY_EXTENSIONS.has(ext)) {
    console.warn(
      "duplicateItem: skipping binary file (UTF-8 round-trip unsafe):",
      source.file_path,
    );
    return;
  }
  await writeFileCached(target, await readFileCached(source.file_path));
}

export async function duplicateItem(entry: FileEntry): Promise<string | null> {
  const folder = parentFolderOf(entry.file_path);
  if (folder === "") return null;
  try {
    const name = await copyName(folder, entry.file_name);
    const target = `${folder}/${name}`;
    await copyEntry(entry, target);
    forgetDirectory(folder);
    return target;
  } catch (err) {
    reportFileError(err);
    return null;
  }
}
