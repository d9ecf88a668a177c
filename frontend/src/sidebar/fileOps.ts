// The tree's file operations: new file and folder, rename, move, duplicate and
// delete. Outside the desktop shell there is no vault to change, so only the
// interface state follows.

import {
  createFolder,
  createNote,
  deleteFolder,
  forgetDirectory,
  forgetFile,
  moveItems,
  renameItem,
  type FileOpError,
} from "../bridge/commands";
import { duplicateItem } from "../bridge/duplicate";
import { reportFileError } from "../bridge/report";
import { addRecent, sanitizeFileName } from "../bridge/util";
import { parentFolderOf, samePath } from "../bridge/vault";
import { commands, isDesktop } from "../platform/ipc";
import type { FileEntry } from "../platform/types";
import { useAppStore } from "../state/store";
import { textOr } from "../ui/texts";
import { showError } from "../ui/toasts";
import { isInSubtree, relocatedPath } from "../tabs/paths";
import { fileEntry } from "../tabs/fileActions";
import { fileKindOf } from "../tabs/fileKinds";
import { showConfirm } from "../dialogs/confirm";
import {
  closeTabsUnder,
  deleteWithTabs,
  followMove,
  moveWithTabs,
} from "../tabs/tabActions";
import { childPath } from "./treeModel";
import type { TreeControls } from "./useTree";

export type NewKind = "file" | "folder";

export interface OpsContext {
  tree: Pick<TreeControls, "refresh" | "reveal" | "relist">;
  open(entry: Pick<FileEntry, "file_path" | "file_name">): void;
}

const trimSeparators = (path: string) => path.replace(/[\\/]+$/, "");

export async function createEntry(
  ctx: OpsContext,
  folder: string,
  kind: NewKind,
  typed: string,
): Promise<void> {
  const name = sanitizeFileName(typed);
  if (name === "" || !isDesktop) return;
  const parent = trimSeparators(folder);
  if (kind === "folder") {
    const error = await createFolder(parent, name);
    if (error) showError(error);
    await ctx.tree.refresh(folder);
    return;
  }
  const path = await createNote(parent, name);
  await ctx.tree.refresh(folder);
  if (!path) return;
  await ctx.tree.reveal(path);
  ctx.open({ file_path: path, file_name: `${name}.md` });
}

/**
 * The name a note renamed to `typed` takes: a note's new name that no view
 * opens (its extension left out, as after selecting the whole name) is asked
 * about first, offering the note's own extension back.
 */
async function noteName(entry: FileEntry, typed: string): Promise<string> {
  if (entry.is_dir || fileKindOf(entry.file_name) !== "markdown") return typed;
  if (fileKindOf(typed) !== "other") return typed;
  const extension = entry.file_name.slice(entry.file_name.lastIndexOf("."));
  const suggested = `${typed}${extension}`;
  const keepNote = await showConfirm({
    title: textOr("RENAME_NO_EXTENSION_TITLE", "Keep it a note?"),
    message: textOr(
      "RENAME_NO_EXTENSION_MSG",
      "“{name}” has no extension that Quillory opens, so the note would no longer show its text here. Name it “{suggested}” instead?",
      { name: typed, suggested },
    ),
    confirmText: textOr("RENAME_ADD_EXTENSION", "Name it “{suggested}”", {
      suggested,
    }),
    cancelText: textOr("RENAME_KEEP_TYPED", "Keep “{name}”", { name: typed }),
    // Enter keeps it a note: a name no view opens is the choice to make on purpose.
    focusConfirm: true,
  });
  return keepNote ? suggested : typed;
}

/** A rename; true when the entry now has the new name. */
export async function renameEntry(
  ctx: OpsContext,
  entry: FileEntry,
  typed: string,
): Promise<boolean> {
  const trimmed = typed.trim();
  if (trimmed === "" || trimmed === entry.file_name) return false;
  const name = await noteName(entry, trimmed);
  if (name === entry.file_name) return false;
  const parent = parentFolderOf(entry.file_path);
  const target = childPath(parent, name, entry.file_path);
  const active = useAppStore.getState().activeTabPath;
  const ok = await changeWithTabs(entry.file_path, target, () =>
    renameItem(entry, name),
  );
  await ctx.tree.refresh(parent);
  if (!ok) return false;
  const activeMoved =
    active === null ? null : relocatedPath(active, entry.file_path, target);
  if (activeMoved !== null) await ctx.tree.reveal(activeMoved);
  else if (!entry.is_dir) await ctx.tree.reveal(target);
  return true;
}

/**
 * Renames or moves one entry, its tabs, favourites and waiting saves with it.
 * Outside the desktop shell only the tabs and favourites follow.
 */
async function changeWithTabs(
  from: string,
  to: string,
  operation: () => Promise<FileOpError>,
): Promise<boolean> {
  if (!isDesktop) {
    followMove(from, to);
    return true;
  }
  return moveWithTabs([{ from, to }], async () => {
    const error = await operation();
    if (error) showError(error);
    return error === null;
  });
}

/**
 * Moves the entries into `destination` one by one, so that a failure leaves
 * the tabs of the entries already moved following them and the rest in place.
 */
export async function moveEntries(
  ctx: OpsContext,
  entries: FileEntry[],
  chosen: string,
): Promise<void> {
  // The listing caches know folders without a trailing separator.
  const destination = trimSeparators(chosen);
  const moving = entries.filter(
    (e) => !samePath(parentFolderOf(e.file_path), destination),
  );
  const refused = moving.find(
    (e) => e.is_dir && isInSubtree(destination, e.file_path),
  );
  if (refused) {
    showError(
      textOr("MSG_MOVE_INTO_ITSELF", "Cannot move {name} into itself", {
        name: refused.file_name,
      }),
    );
    return;
  }
  if (moving.length === 0) return;
  const active = useAppStore.getState().activeTabPath;
  let activeMoved: string | null = null;
  for (const entry of moving) {
    const target = childPath(destination, entry.file_name, entry.file_path);
    if (
      !(await changeWithTabs(entry.file_path, target, () =>
        moveItems([entry.file_path], destination),
      ))
    )
      break;
    if (active !== null)
      activeMoved ??= relocatedPath(active, entry.file_path, target);
  }
  await ctx.tree.relist(activeMoved);
}

export async function duplicateEntry(
  ctx: OpsContext,
  entry: FileEntry,
): Promise<void> {
  if (!isDesktop) return;
  const copy = await duplicateItem(entry);
  if (copy) await ctx.tree.refresh(parentFolderOf(copy));
}

/** A delete; true when the entry is gone. */
export async function deleteEntry(
  ctx: OpsContext,
  entry: FileEntry,
): Promise<boolean> {
  const path = entry.file_path;
  if (!isDesktop) closeTabsUnder(path);
  else {
    const ok = await deleteWithTabs(path, async () => {
      const error = entry.is_dir
        ? await deleteFolder(path)
        : await deleteFile(path);
      if (error) showError(error);
      return error === null;
    });
    if (!ok) return false;
  }
  useAppStore.getState().setDeletingItem(entry);
  await ctx.tree.refresh(parentFolderOf(path));
  return true;
}

async function deleteFile(path: string): Promise<FileOpError> {
  try {
    await commands.deleteFile(path);
  } catch (err) {
    return reportFileError(err);
  }
  forgetDirectory(parentFolderOf(path));
  forgetFile(path);
  return null;
}

export function addToRecent(entry: FileEntry): void {
  useAppStore
    .getState()
    .setRecentList((list) =>
      addRecent(list, fileEntry(entry.file_path, entry.file_name)),
    );
}
