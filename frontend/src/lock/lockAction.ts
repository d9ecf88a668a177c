// Locking the interface. Everything typed is written first; then nothing of
// the vault stays in the page: tab texts, cached files and listings are
// dropped and read again after the unlock.

import {
  flushPendingWrites,
  forgetAllCached,
  lockDb,
} from "../bridge/commands";
import { translate } from "../i18n";
import { ipcError } from "../platform/ipc";
import { logLine, LogLevel } from "../platform/plugins";
import { useAppStore } from "../state/store";
import { showError } from "../ui/toasts";
import { clearTabNotes } from "../tabs/loading";
import { saveQueue } from "../tabs/saves";
import { clearShownImage, useCursorStore } from "../state/viewStores";

let locking: Promise<void> | null = null;

function reportLockFailure(error: unknown): void {
  const reason = ipcError(error).message;
  console.error("lock_db failed:", error);
  void logLine(LogLevel.Error, `locking the vault failed: ${reason}`);
  showError(translate("MSG_LOCK_FAILED", { reason }));
}

export function lockApp(): Promise<void> {
  locking ??= (async () => {
    try {
      await flushPendingWrites();
    } catch (err) {
      // What could not be written stays queued and is tried again after the unlock.
      console.error("Flush before lock failed:", err);
    }
    try {
      await lockDb();
    } catch (err) {
      // The page locks all the same: it holds nothing of the vault from here on.
      reportLockFailure(err);
    }
    const store = useAppStore.getState();
    store.setIsLocked(true);
    for (const tab of store.tabs)
      if (tab.content !== null)
        useAppStore.getState().updateTabContent(tab.file_path, null);
    forgetAllCached();
    saveQueue.forgetDiskTexts();
    clearTabNotes();
    clearShownImage();
    useCursorStore.getState().set(0, 0);
  })().finally(() => {
    locking = null;
  });
  return locking;
}
