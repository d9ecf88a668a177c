// The application's save queue: notes go to the vault (or, outside the
// desktop shell, to the sample vault), and the tabs and the status bar follow
// what is waiting. A tab carries its unsaved mark from its first unsaved
// change until that text is on disk; a failed save keeps it and says so.

import { writeFileCached } from "../bridge/commands";
import { writeSampleNote } from "../bridge/web";
import { errorText, isDesktop } from "../platform/ipc";
import { showError } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import { baseName } from "./paths";
import { SaveQueue } from "./saveQueue";

export { SAVE_DELAY_MS } from "./saveQueue";

/** How long "saved" shows before the save dot fades. */
export const SAVED_SHOWN_MS = 1500;

let savedTimer: ReturnType<typeof setTimeout> | null = null;

// The back-end's refusals of a write: the note changed on disk since the page
// read it, or it is gone; each is followed by the note's path.
const CHANGED_ON_DISK = "Changed on disk since it was read: ";
const GONE_FROM_DISK = "No longer on disk: ";

export type WriteRefusal = "changed" | "gone";

/** Why the back-end refused to write a note, or null for any other failure. */
export function writeRefusal(error: unknown): WriteRefusal | null {
  const text = errorText(error);
  if (text.startsWith(CHANGED_ON_DISK)) return "changed";
  if (text.startsWith(GONE_FROM_DISK)) return "gone";
  return null;
}

let onRefused: (path: string, why: WriteRefusal) => void = () => {};

/** Who hears of refused writes (the handling of outside changes). */
export function setRefusalHandler(
  handler: (path: string, why: WriteRefusal) => void,
): void {
  onRefused = handler;
}

// Paths whose next write replaces what is on disk, as the user chose.
const overwriting = new Set<string>();

async function writeNote(path: string, text: string): Promise<void> {
  if (!isDesktop) {
    writeSampleNote(path, text);
    return;
  }
  await writeFileCached(path, text, overwriting.has(path));
  overwriting.delete(path);
}

/** The next write of `path` replaces what is on disk, removed or changed: the user chose their text. */
export function overwriteNextWrite(path: string): void {
  overwriting.add(path);
}

function markUnsaved(path: string): void {
  const store = useAppStore.getState();
  if (savedTimer !== null) clearTimeout(savedTimer);
  savedTimer = null;
  store.setSaveStatus("saving");
  const tab = store.tabsById[path];
  if (tab && !tab.isDirty) store.markTabDirty(path, true);
}

export const saveQueue: SaveQueue = new SaveQueue(writeNote, {
  scheduled: markUnsaved,
  queued(path, text) {
    markUnsaved(path);
    const tab = useAppStore.getState().tabsById[path];
    if (tab && tab.content !== text)
      useAppStore.getState().updateTabContent(path, text);
  },
  written(path, _text, idle) {
    const store = useAppStore.getState();
    if (idle && store.tabsById[path]?.isDirty) store.markTabDirty(path, false);
    if (saveQueue.hasUnsaved()) return;
    store.setSaveStatus("saved");
    if (savedTimer !== null) clearTimeout(savedTimer);
    savedTimer = setTimeout(() => {
      savedTimer = null;
      if (useAppStore.getState().saveStatus === "saved")
        useAppStore.getState().setSaveStatus("idle");
    }, SAVED_SHOWN_MS);
  },
  failed(path, error) {
    // Told in the tab instead: the question about the disk's text, or the
    // note that is gone.
    const refusal = writeRefusal(error);
    if (refusal) {
      onRefused(path, refusal);
      return;
    }
    console.error("save failed:", path, error);
    showError(
      textOr("MSG_SAVE_FAILED", "Could not save {name}: {reason}", {
        name: baseName(path),
        reason: errorText(error),
      }),
    );
  },
  dropped(path) {
    const store = useAppStore.getState();
    if (store.tabsById[path]?.isDirty) store.markTabDirty(path, false);
  },
});

/** Writes every waiting save; rejects, naming them, when some could not be written. */
export async function flushAllSaves(): Promise<void> {
  const failed = await saveQueue.flushAll();
  if (failed.length > 0) throw new Error(`not saved: ${failed.join(", ")}`);
}
