// Reading a tab's file into the tab, and taking its text again when it changed
// on disk. A tab whose read failed stays read-only and is never saved: writing
// its empty text would wipe the note. So does a tab whose note was removed or
// moved away on disk, until the user saves it again.

import { create } from "zustand";
import { forgetFile, readFileCached } from "../bridge/commands";
import { updateRecent } from "../bridge/util";
import { readSampleNote } from "../bridge/web";
import { ipcError, isDesktop } from "../platform/ipc";
import { useAppStore } from "../state/store";
import { useLayoutStore } from "../state/layout";
import { richEditorRefusal, type Refusal } from "../editor/parse/limits";
import { currentCaret, restoreCaret } from "./caret";
import { replaceInLiveView } from "./liveViews";
import { RICH_EDITOR_LIMIT_BYTES, fileKindOf, isMediaFile } from "./fileKinds";
import { saveQueue } from "./saves";

/**
 * Why a note opened in the plain text view: too large for the rich editor to
 * open quickly (it may still be switched to it), or one the rich editor does not read.
 */
export type PlainReason = "large" | Refusal;

interface TabNotes {
  /** Paths whose last read failed, with the reason. */
  failed: Record<string, string>;
  /** Paths of files too large to open here, with the back-end's text. */
  tooLarge: Record<string, string>;
  /** Paths that opened in the plain text view by themselves, with the reason. */
  plain: Record<string, PlainReason>;
  /** Paths whose note is no longer on disk: where it was moved, or "" when removed. */
  gone: Record<string, string>;
}

export const useTabNotes = create<TabNotes>()(() => ({
  failed: {},
  tooLarge: {},
  plain: {},
  gone: {},
}));

function note(kind: keyof TabNotes, path: string, value: string | null): void {
  const current = useTabNotes.getState()[kind] as Record<string, unknown>;
  if (value === null ? !(path in current) : current[path] === value) return;
  const next = { ...current };
  if (value === null) delete next[path];
  else next[path] = value;
  useTabNotes.setState({ [kind]: next } as Partial<TabNotes>);
}

/**
 * Forgets what the notes say of the tabs' reads (the vault was locked: they are
 * read again). A note gone from disk stays so, its text held: nothing may be
 * written there after the unlock unless the user saves it there again.
 */
export function clearTabNotes(): void {
  useTabNotes.setState({ failed: {}, tooLarge: {}, plain: {} });
}

/**
 * Notes that the tab's note is gone from disk (moved to `movedTo`, or removed:
 * ""), or back (null). While it is gone its saves are held: nothing is written
 * where the note was until the user saves it there again.
 */
export function noteGone(path: string, movedTo: string | null): void {
  note("gone", path, movedTo);
  const held = saveQueue.holdOf(path, "gone");
  if (movedTo === null) held?.release();
  else if (!held) saveQueue.hold(path, "gone");
}

function readNote(path: string): Promise<string> {
  return isDesktop
    ? readFileCached(path)
    : Promise.resolve(readSampleNote(path));
}

const utf8Length = (text: string) =>
  text.length * 3 <= RICH_EDITOR_LIMIT_BYTES
    ? text.length
    : new TextEncoder().encode(text).length;

/** Why a note would open in the plain text view, or null when it opens in the rich editor. */
function plainReasonOf(text: string): PlainReason | null {
  if (text.length > RICH_EDITOR_LIMIT_BYTES) return "large";
  return (
    richEditorRefusal(text) ??
    (utf8Length(text) > RICH_EDITOR_LIMIT_BYTES ? "large" : null)
  );
}

// One read per path at a time: activation and restore may both ask.
const reading = new Map<string, Promise<void>>();

export function loadTab(path: string): Promise<void> {
  const running = reading.get(path);
  if (running) return running;
  const layout = useLayoutStore.getState();
  layout.setLoading(true);
  const tab = useAppStore.getState().tabsById[path];
  const name = tab?.file_name ?? path;
  const work = (async () => {
    try {
      const text = isMediaFile(name) ? "" : await readNote(path);
      const store = useAppStore.getState();
      if (!store.tabsById[path]) return;
      note("failed", path, null);
      note("tooLarge", path, null);
      const reason =
        fileKindOf(name) === "markdown" ? plainReasonOf(text) : null;
      note("plain", path, reason);
      // A large note keeps the mode chosen for it; one the rich editor does not read opens as text.
      if (reason && (reason !== "large" || !store.tabsById[path].editorMode))
        store.setTabEditorMode(path, "md-text");
      store.updateTabContent(path, text);
      if (!isMediaFile(name)) saveQueue.noteDiskText(path, text);
      requestAnimationFrame(() => {
        useLayoutStore.getState().setLoading(false);
        const entry = {
          file_path: path,
          file_name: name,
          file_text: "",
          is_dir: false,
          is_file: true,
        };
        useAppStore
          .getState()
          .setRecentList((list) => updateRecent(list, entry));
      });
    } catch (err) {
      console.error("loadTabContent failed:", err);
      note("failed", path, String(err));
      note(
        "tooLarge",
        path,
        ipcError(err).code === "too_large" ? ipcError(err).message : null,
      );
      if (useAppStore.getState().tabsById[path])
        useAppStore.getState().updateTabContent(path, "");
      useLayoutStore.getState().setLoading(false);
    } finally {
      reading.delete(path);
    }
  })();
  reading.set(path, work);
  return work;
}

/**
 * Replaces the tab's text by the disk text. The open view takes it as a change
 * of its text (the caret and the undo history kept); a view that cannot is
 * built afresh, the caret put back where it can be. Our own saves still
 * waiting are dropped. One already on its way cannot be stopped, and one may
 * have landed since the disk was read (`writesBefore` counts the writes
 * finished then): either way the disk text is written again after it.
 */
export function takeDiskText(
  path: string,
  text: string,
  writesBefore: number,
): void {
  // The editor's unreported changes are dropped with the rest; reported later,
  // when the editor goes, they would be written over the disk's text.
  saveQueue.collectEditorChanges();
  saveQueue.dropSubtree(path);
  const store = useAppStore.getState();
  if (!store.tabsById[path]) return;
  saveQueue.noteDiskText(path, text);
  if (saveQueue.hasUnsaved(path) || saveQueue.writesTo(path) !== writesBefore) {
    void saveQueue.enqueue(path, text).catch(() => {});
  }
  noteGone(path, null);
  showInTab(path, text, store.tabsById[path].content);
}

/**
 * Puts `merged` (the tab's text `mine` and the disk's `disk`, put together)
 * into the tab in place of what waited to be written, and writes it.
 */
export function takeMergedText(
  path: string,
  { merged, mine, disk }: { merged: string; mine: string; disk: string },
): void {
  saveQueue.dropSubtree(path);
  saveQueue.noteDiskText(path, disk);
  if (!useAppStore.getState().tabsById[path]) return;
  showInTab(path, merged, mine);
  if (merged !== disk) void saveQueue.enqueue(path, merged).catch(() => {});
}

/**
 * The tab of `path`, whose view holds `held`, shows `text`: the view keeps
 * the caret and the undo history where it can.
 */
function showInTab(path: string, text: string, held: string | null): void {
  const store = useAppStore.getState();
  if (held === text) return;
  const shown = store.activeTabPath === path;
  const caret = shown ? currentCaret() : null;
  store.updateTabContent(path, text);
  if (!shown || replaceInLiveView(path, text)) return;
  useLayoutStore.getState().raiseEditorKey();
  if (caret) restoreCaret(caret);
}

/** The note's text as it is on disk now (the cache not asked). */
export function readDiskText(path: string): Promise<string> {
  forgetFile(path);
  return readNote(path);
}
