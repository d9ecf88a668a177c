// What the tree's rows and menus do to entries: rename in place, move through
// the folder picker, and delete after a second confirming choice.

import { useState } from "react";
import type { FileEntry } from "../platform/types";
import {
  deleteEntry,
  moveEntries,
  renameEntry,
  type OpsContext,
} from "./fileOps";
import type { Selection } from "./selection";

export interface RowActions {
  /** The path whose row shows the rename field. */
  renaming: string | null;
  startRename(path: string): void;
  cancelRename(): void;
  submitRename(entry: FileEntry, name: string): Promise<void>;
  /** The path whose delete waits for its confirmation. */
  confirmDelete: string | null;
  /** The first call asks for confirmation, the second deletes; true once deleted. */
  remove(entry: FileEntry): Promise<boolean>;
  /** Asks for a folder and moves the entry (with its selection) there. */
  moveWithPicker(entry: FileEntry): Promise<void>;
}

export function useRowActions(
  ctx: OpsContext,
  root: string,
  selection: Selection,
): RowActions {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  return {
    renaming,
    startRename: setRenaming,
    cancelRename: () => setRenaming(null),
    async submitRename(entry, name) {
      setRenaming(null);
      await renameEntry(ctx, entry, name);
    },
    confirmDelete,
    async remove(entry) {
      if (confirmDelete !== entry.file_path) {
        setConfirmDelete(entry.file_path);
        return false;
      }
      if (!(await deleteEntry(ctx, entry))) return false;
      setConfirmDelete(null);
      selection.dropSubtree(entry.file_path);
      return true;
    },
    async moveWithPicker(entry) {
      const entries = selection.with(entry);
      // The picker is its own chunk, loaded with its host by the main layout.
      const { showFolderPicker } = await import("../dialogs/FolderPicker");
      const destination = await showFolderPicker({ rootPath: root });
      if (destination === null) return;
      selection.clear();
      await moveEntries(ctx, entries, destination);
    },
  };
}
