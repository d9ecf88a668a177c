// What the open tabs do when their notes change on disk outside the app. With
// nothing unsaved a tab takes the disk's text at once, the caret kept where it
// can be; with unsaved text the two are put together where they changed other
// lines, and the typing goes on being saved; where both changed the same
// lines the user is asked, and nothing of the tab is written before the
// answer. A note removed or moved away is shown as such and is not written
// again unless the user saves it again. Writes the back-end refused for the
// same reasons lead to the same.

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
import {
  noteGone,
  readDiskText,
  takeDiskText,
  takeMergedText,
  useTabNotes,
} from "./loading";
import { mergeTexts } from "./mergeText";
import { dropFromLists, followMoveInLists } from "./tabActions";
import {
  overwriteNextWrite,
  saveQueue,
  setRefusalHandler,
  type WriteRefusal,
} from "./saves";

/** Whether the question about the note of `path` is open. */
const asking = (path: string) => !!saveQueue.holdOf(path, "question");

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

/**
 * Asks whether to take the disk's text or keep the tab's. The question holds
 * the note's saves on their slot, so a rename meanwhile takes them along and
 * the answer acts where the note is then.
 */
function ask(path: string): void {
  if (asking(path)) return;
  const hold = saveQueue.hold(path, "question");
  askAboutDiskText(path, {
    takeDisk: () => {
      void takeFromDisk(hold.path).finally(() => hold.release());
    },
    keepMine: () => {
      overwriteNextWrite(hold.path);
      hold.release();
      void saveQueue.flushPath(hold.path);
    },
  });
}

/**
 * Whether the tab of `path` has text the disk does not: waiting saves, and the
 * changes its editor has not reported yet (they are handed to the queue now).
 */
function hasUnsavedText(path: string): boolean {
  saveQueue.collectEditorChanges();
  return saveQueue.hasUnsaved(path);
}

/**
 * The disk's text `theirs` and the tab's unsaved text put together into the
 * tab (and written), when they changed other lines of the text the disk had;
 * else the user is asked.
 */
function mergeOrAsk(path: string, theirs: string): void {
  const base = saveQueue.diskText(path);
  const mine =
    saveQueue.newestText(path) ??
    useAppStore.getState().tabsById[path]?.content ??
    null;
  const merged =
    base === undefined || mine === null ? null : mergeTexts(base, mine, theirs);
  if (merged === null) ask(path);
  else takeMergedText(path, { merged, mine: mine!, disk: theirs });
}

/** The notes whose change on disk is being taken in, and whether another came meanwhile. */
const noticing = new Map<string, { again: boolean }>();

/** The note of an open tab changed on disk (or the back-end refused a write over such a change). */
async function noticeChange(path: string): Promise<void> {
  if (!followsDisk(path) || asking(path)) return;
  const running = noticing.get(path);
  if (running) {
    running.again = true;
    return;
  }
  const state = { again: false };
  noticing.set(path, state);
  // Held from here on: a key typed meanwhile must not be written over the
  // change before it is taken in.
  const reading = saveQueue.hold(path, "reading");
  try {
    do {
      state.again = false;
      // A write on its way lands (or is refused) first: the disk's text is read after it.
      await saveQueue.whenNotWriting(reading.path);
      const at = reading.path;
      if (!followsDisk(at) || asking(at)) break;
      const writesBefore = saveQueue.writesTo(at);
      const text = await readDiskText(at);
      if (reading.path !== at || !followsDisk(at) || asking(at)) break;
      if (hasUnsavedText(at)) mergeOrAsk(at, text);
      else takeDiskText(at, text, writesBefore);
    } while (state.again);
  } catch {
    // A note that cannot be read now keeps the text the tab has.
  } finally {
    noticing.delete(path);
    reading.release();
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
    if (saveQueue.isChanging(path)) continue;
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
      // Back again (a checkout, an undo): the tab follows the disk once more,
      // its unsaved text held until it is seen whether the disk's differs.
      const reading = saveQueue.hold(change.path, "reading");
      noteGone(change.path, null);
      void noticeChange(change.path).finally(() => reading.release());
    }
  }
}

function refused(path: string, why: WriteRefusal): void {
  if (why === "gone") noteGone(path, "");
  // A note whose tab has closed has no text to put the disk's together with.
  else if (followsDisk(path)) void noticeChange(path);
  else ask(path);
}

/** While mounted, the tabs and lists follow the vault's changes on disk and the refused writes. */
export function useDiskChanges(): void {
  useEffect(() => {
    if (!isDesktop) return;
    const stopFollowing = onVaultChanges(followDiskChanges);
    setRefusalHandler(refused);
    const stopListening = listenForVaultChanges();
    const stopForgetting = useAppStore.subscribe(
      (s) => s.tabs,
      forgetClosedGoneTabs,
    );
    return () => {
      stopFollowing();
      stopForgetting();
      setRefusalHandler(() => {});
      void stopListening.then(
        (stop) => stop(),
        () => {},
      );
    };
  }, []);
}

/**
 * "Save it here again": what the tab shows (its editor's last keys included) is
 * written where the note was, as the user chose.
 */
export async function saveAgain(path: string): Promise<void> {
  const tab = useAppStore.getState().tabsById[path];
  if (!tab || tab.content === null) return;
  saveQueue.collectEditorChanges();
  // A tab whose read failed shows no text of the note: only what it held is written.
  if (
    useTabNotes.getState().failed[path] !== undefined &&
    !saveQueue.hasUnsaved(path)
  )
    return;
  overwriteNextWrite(path);
  const unsaved = saveQueue.hasUnsaved(path);
  saveQueue.holdOf(path, "gone")?.release();
  const failed = unsaved
    ? await saveQueue.flushPath(path)
    : await saveQueue.enqueue(path, tab.content).then(
        () => [],
        () => [path],
      );
  if (failed.length === 0) noteGone(path, null);
}

/**
 * "Open it there": the tab goes where its note was moved. With nothing unsaved
 * it shows the note as it is there; with unsaved text the text goes along and
 * the user is asked, as for any change on disk, before anything is written.
 */
export function openMoved(path: string): void {
  const movedTo = useTabNotes.getState().gone[path];
  if (!movedTo) return;
  const store = useAppStore.getState();
  if (!hasUnsavedText(path)) {
    openFile({
      file_path: movedTo,
      file_name: baseName(movedTo),
      is_dir: false,
    });
    useAppStore.getState().closeTab(path);
    return;
  }
  const there = store.tabsById[movedTo];
  if (there && saveQueue.hasUnsaved(movedTo)) {
    // Both tabs hold unsaved text: the one there is shown, this one stays.
    store.setActiveTab(movedTo);
    return;
  }
  if (there) store.closeTab(movedTo);
  // Held while the slot moves: nothing is written at either place before the answer.
  const reading = saveQueue.hold(path, "reading");
  saveQueue.retarget(path, movedTo);
  store.renameTab(path, movedTo, baseName(movedTo));
  saveQueue.holdOf(movedTo, "gone")?.release();
  noteGone(path, null);
  noteGone(movedTo, null);
  ask(movedTo);
  reading.release();
}

/** A gone note's tab that closes takes its held text with it: nothing is written there. */
function forgetClosedGoneTabs(): void {
  const open = useAppStore.getState().tabsById;
  for (const path of Object.keys(useTabNotes.getState().gone)) {
    if (open[path]) continue;
    saveQueue.dropSubtree(path);
    noteGone(path, null);
  }
}
