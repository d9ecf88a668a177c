import { ipcError } from "../platform/ipc";

const READ_ONLY_MESSAGE =
  "ERROR: Folder is read-only. Please grant the write permission.";

// The back-end's system error texts end in " (os error N)", N the errno value of the
// failed call; the system's words before it follow the locale that the window runs in
// ("Read-only file system", "Dateisystem ist nur lesbar"). A failure is told by its
// errno, never by the words. The values are Linux's.
const ERRNO_NAMES: Readonly<Record<number, string>> = { 30: "EROFS" };

/** The errno name of a system error (its kind, e.g. "EROFS"), or null for any other failure. */
export function osErrorKind(error: unknown): string | null {
  const match = / \(os error (\d+)\)/.exec(ipcError(error).message);
  return match ? (ERRNO_NAMES[Number(match[1])] ?? null) : null;
}

/** Logs a file error and gives the text to show for it. */
export function reportFileError(error: unknown): string {
  console.error(error);
  return osErrorKind(error) === "EROFS"
    ? READ_ONLY_MESSAGE
    : ipcError(error).message;
}
