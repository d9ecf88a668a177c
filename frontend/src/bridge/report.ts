import { errorText } from "../platform/ipc";

const READ_ONLY_MESSAGE =
  "ERROR: Folder is read-only. Please grant the write permission.";

/** Logs a file error and gives the text to show for it. */
export function reportFileError(error: unknown): string {
  console.error(error);
  const text = errorText(error);
  return text.includes("Read-only file system") ? READ_ONLY_MESSAGE : text;
}
