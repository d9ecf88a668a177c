// Ending the application: everything waiting is written first. When some text
// could not be written, the user decides whether to quit anyway; the desktop
// shell is told to wait for that answer instead of exiting by itself.

import {
  flushPendingWrites,
  quitApp,
  resetToFilesystem,
} from "../bridge/commands";
import { showConfirm } from "../dialogs/confirm";
import { emit, ipcError } from "../platform/ipc";
import { logLine, LogLevel } from "../platform/plugins";
import { saveQueue } from "./saves";
import { baseName } from "./paths";
import { textOr } from "../ui/texts";

/** Tells the shell that the page keeps the window open for now. */
export const CLOSE_HELD_EVENT = "quillory://close-held";

let quitting: Promise<void> | null = null;

/**
 * Tells the shell that the page keeps the window while the user decides. Should
 * that fail, the log says so and the question is still asked: the shell keeps
 * a window whose page answers, and a later close reaches the page again.
 */
async function holdWindow(): Promise<void> {
  try {
    await emit(CLOSE_HELD_EVENT);
  } catch (err) {
    console.error("Keeping the window open failed:", err);
    await logLine(
      LogLevel.Error,
      `the shell was not told that the window stays open: ${ipcError(err).message}`,
    );
  }
}

/** Ends the application; unsaved text is asked about first. */
async function quit(): Promise<void> {
  try {
    await flushPendingWrites();
  } catch (err) {
    console.error("Flush on quit failed:", err);
  }
  const unsaved = saveQueue.unsavedPaths();
  if (unsaved.length > 0) {
    await holdWindow();
    const sure = await showConfirm({
      title: textOr("QUIT_UNSAVED_TITLE", "Unsaved changes"),
      message: textOr(
        "QUIT_UNSAVED_MSG",
        "These notes could not be saved: {names}. Quit anyway and lose the changes?",
        {
          names: unsaved.map(baseName).join(", "),
        },
      ),
      confirmText: textOr("QUIT_ANYWAY", "Quit anyway"),
      cancelText: textOr("QUIT_KEEP_OPEN", "Keep open"),
      danger: true,
    });
    if (!sure) return;
  }
  await quitApp();
}

/** Ends the application once: a quit asked for while one runs answers that one. */
export function gracefulQuit(): Promise<void> {
  quitting ??= quit().finally(() => {
    quitting = null;
  });
  return quitting;
}

/**
 * Sets the vault back to plain files and ends the application. A failed reset
 * keeps the application running, so the user can try again or quit.
 */
export async function resetToFilesystemAndQuit(): Promise<void> {
  try {
    await resetToFilesystem();
  } catch (err) {
    console.error("resetToFilesystem failed:", err);
    return;
  }
  await quitApp();
}
