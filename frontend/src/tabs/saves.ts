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

function writeNote(path: string, text: string): Promise<void> {
  if (isDesktop) return writeFileCached(path, text);
  writeSampleNote(path, text);
  return Promise.resolve();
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
