// The application's save queue: notes go to the vault (or, outside the
// desktop shell, to the sample vault), and the tabs and the status bar follow
// what is waiting. A tab's unsaved mark is its slot's state: set from its first
// unsaved change until that text is on disk; a failed save keeps it and says so.

import { writeFileCached } from "../bridge/commands";
import { writeSampleNote } from "../bridge/web";
import { ipcError, isDesktop } from "../platform/ipc";
import { showError } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import { baseName } from "./paths";
import { SaveQueue } from "./saveQueue";

export { SAVE_DELAY_MS } from "./saveQueue";

/** How long "saved" shows before the save dot fades. */
export const SAVED_SHOWN_MS = 1500;

let savedTimer: ReturnType<typeof setTimeout> | null = null;

export type WriteRefusal = "changed" | "gone";

/**
 * Why the back-end refused to write a note (it changed on disk since the page
 * read it, or it is gone), or null for any other failure.
 */
export function writeRefusal(error: unknown): WriteRefusal | null {
  switch (ipcError(error).code) {
    case "changed_on_disk":
      return "changed";
    case "gone_from_disk":
      return "gone";
    default:
      return null;
  }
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

export const saveQueue: SaveQueue = new SaveQueue(writeNote, {
  unsaved(path, unsaved) {
    const store = useAppStore.getState();
    if (unsaved) {
      if (savedTimer !== null) clearTimeout(savedTimer);
      savedTimer = null;
      store.setSaveStatus("saving");
    }
    if (store.tabsById[path] && store.tabsById[path].isDirty !== unsaved)
      store.markTabDirty(path, unsaved);
  },
  queued(path, text) {
    const tab = useAppStore.getState().tabsById[path];
    if (tab && tab.content !== text)
      useAppStore.getState().updateTabContent(path, text);
  },
  written() {
    const store = useAppStore.getState();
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
        reason: ipcError(error).message,
      }),
    );
  },
});

/** A tab opened or moved onto `path` shows the path's unsaved mark. */
useAppStore.subscribe(
  (s) => s.tabs,
  (tabs) => {
    for (const tab of tabs) {
      const unsaved = saveQueue.hasUnsaved(tab.file_path);
      if (tab.isDirty !== unsaved)
        useAppStore.getState().markTabDirty(tab.file_path, unsaved);
    }
  },
);

/**
 * An open note's newest text, the changes its views have not reported yet
 * taken in first (they go to the queue, which writes them when it would
 * have); null when no tab holds the note's text.
 */
export function currentNoteText(path: string): string | null {
  const tab = useAppStore.getState().tabsById[path];
  if (!tab || tab.content === null) return null;
  saveQueue.collectEditorChanges();
  return (
    saveQueue.newestText(path) ??
    useAppStore.getState().tabsById[path]?.content ??
    null
  );
}

/** Writes every waiting save; rejects, naming them, when some could not be written. */
export async function flushAllSaves(): Promise<void> {
  const failed = await saveQueue.flushAll();
  if (failed.length > 0) throw new Error(`not saved: ${failed.join(", ")}`);
}
