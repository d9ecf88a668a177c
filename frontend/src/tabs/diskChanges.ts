// What the open tabs do when their notes change on disk outside the app. With
// nothing unsaved a tab takes the disk's text at once, the caret kept where it
// can be; with unsaved text the user is asked, and nothing of the tab is
// written before the answer. A note removed or moved away is shown as such and
// is not written again unless the user saves it again. Writes the back-end
// refused for the same reasons lead to the same.

import { useEffect } from "react";
import {
  listenForVaultChanges,
  onVaultChanges,
  type VaultChanges,
} from "../bridge/diskChanges";
import { isDesktop } from "../platform/ipc";
import type { VaultChange } from "../platform/types";
import { useAppStore } from "../state/store";
import { isMediaFile } from "./fileKinds";
import { openFile } from "./openFile";
import { askAboutDiskText } from "./outsideChange";
import { baseName, isInSubtree, relocatedPath } from "./paths";
import { noteGone, readDiskText, takeDiskText, useTabNotes } from "./loading";
import { dropFromLists, followMoveInLists } from "./tabActions";
import {
  overwriteNextWrite,
  saveQueue,
  setRefusalHandler,
  type WriteRefusal,
} from "./saves";

// The paths whose writes wait for the user's answer, with the end of that wait.
const asking = new Map<string, () => void>();

/** Whether the tab of `path` shows a note whose text can follow the disk. */
function followsDisk(path: string): boolean {
  const tab = useAppStore.getState().tabsById[path];
  return (
    !!tab &&
    tab.content !== null &&
    !isMediaFile(tab.file_name) &&
    useTabNotes.getState().failed[path] === undefined
  );
}

async function takeFromDisk(path: string): Promise<boolean> {
  const writesBefore = saveQueue.writesTo(path);
  let text: string;
  try {
    text = await readDiskText(path);
  } catch {
    // A note that cannot be read now keeps the text the tab has.
    return false;
  }
  takeDiskText(path, text, writesBefore);
  return true;
}

function ask(path: string): void {
  if (asking.has(path)) return;
  asking.set(path, saveQueue.hold(path));
  const answered = () => {
    const release = asking.get(path);
    asking.delete(path);
    release?.();
  };
  askAboutDiskText(path, {
    takeDisk: () => {
      void takeFromDisk(path).finally(answered);
    },
    keepMine: () => {
      overwriteNextWrite(path);
      answered();
      void saveQueue.flushPath(path);
    },
  });
}

/**
 * Whether the tab of `path` has text the disk does not: waiting saves, and the
 * changes its editor has not reported yet (they are handed to the queue now).
 */
function hasUnsavedText(path: string): boolean {
  saveQueue.collectEditorChanges();
  return (
    !!useAppStore.getState().tabsById[path]?.isDirty ||
    saveQueue.hasUnsaved(path)
  );
}

/** The note of an open tab changed on disk. */
async function noticeChange(path: string): Promise<void> {
  if (!followsDisk(path) || asking.has(path)) return;
  // Held from here on: a key typed meanwhile must not be written over the
  // change before the user has seen it.
  const release = saveQueue.hold(path);
  try {
    if (hasUnsavedText(path)) {
      ask(path);
      return;
    }
    const writesBefore = saveQueue.writesTo(path);
    const text = await readDiskText(path);
    if (hasUnsavedText(path)) ask(path);
    else takeDiskText(path, text, writesBefore);
  } catch {
    // A note that cannot be read now keeps the text the tab has.
  } finally {
    release();
  }
}

/** The tabs at or below `path` (only `path` itself for a file). */
function tabsUnder(path: string, isDir: boolean): string[] {
  return useAppStore
    .getState()
    .tabs.map((t) => t.file_path)
    .filter((p) => (isDir ? isInSubtree(p, path) : p === path));
}

function noticeGone(change: VaultChange): void {
  const from = change.kind === "rename" ? change.from! : change.path;
  for (const path of tabsUnder(from, change.isDir)) {
    // The app's own rename or delete moves or closes its tabs itself.
    if (saveQueue.isHeld(path) && !asking.has(path)) continue;
    const movedTo =
      change.kind === "rename"
        ? (relocatedPath(path, from, change.path) ?? "")
        : "";
    noteGone(path, movedTo);
  }
}

/** Follows one batch of changes seen on disk: the tabs, and the lists of files. */
function followDiskChanges(changes: VaultChanges): void {
  if (changes === "all") return;
  for (const change of changes) {
    if (change.kind === "change") void noticeChange(change.path);
    else if (change.kind === "remove" || change.kind === "rename") {
      noticeGone(change);
      if (change.kind === "rename")
        followMoveInLists(change.from!, change.path);
      else dropFromLists(change.path);
    } else if (useTabNotes.getState().gone[change.path] !== undefined) {
      // Back again (a checkout, an undo): the tab follows the disk once more.
      noteGone(change.path, null);
      void noticeChange(change.path);
    }
  }
}

function refused(path: string, why: WriteRefusal): void {
  if (why === "gone") noteGone(path, "");
  else ask(path);
}

/** While mounted, the tabs and lists follow the vault's changes on disk and the refused writes. */
export function useDiskChanges(): void {
  useEffect(() => {
    if (!isDesktop) return;
    const stopFollowing = onVaultChanges(followDiskChanges);
    setRefusalHandler(refused);
    const stopListening = listenForVaultChanges();
    return () => {
      stopFollowing();
      setRefusalHandler(() => {});
      void stopListening.then(
        (stop) => stop(),
        () => {},
      );
    };
  }, []);
}

/** "Save again": the tab's text is written where the note was, as the user chose. */
export async function saveAgain(path: string): Promise<void> {
  const tab = useAppStore.getState().tabsById[path];
  if (!tab || tab.content === null) return;
  overwriteNextWrite(path);
  const failed = saveQueue.hasUnsaved(path)
    ? await saveQueue.flushPath(path)
    : await saveQueue.enqueue(path, tab.content).then(
        () => [],
        () => [path],
      );
  if (failed.length === 0) noteGone(path, null);
}

/** "Open": the note where it was moved to, in place of this tab. */
export function openMoved(path: string): void {
  const movedTo = useTabNotes.getState().gone[path];
  if (!movedTo) return;
  openFile({ file_path: movedTo, file_name: baseName(movedTo), is_dir: false });
  if (!hasUnsavedText(path)) useAppStore.getState().closeTab(path);
}
