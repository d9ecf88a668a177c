// Exporting one file or folder of the vault to a ZIP archive the user places.

import { create } from "zustand";
import { exportZip } from "../bridge/commands";
import { showAlert } from "../dialogs/confirm";
import { countText, translate } from "../i18n";
import { emit, ipcError, isDesktop, listen } from "../platform/ipc";
import { dialog, logLine, LogLevel } from "../platform/plugins";
import type { FileEntry, ImportProgress } from "../platform/types";
import { exportErrorText } from "./errors";

export const EXPORT_CANCEL_EVENT = "export-zip:cancel";

/** The bytes an export running now has read, shown with its cancel; null when none runs. */
export const useExportStore = create<{ progress: ImportProgress | null }>()(
  () => ({ progress: null }),
);

/** The progress box's cancel: the back-end stops the export and removes its archive. */
export function cancelExport(): void {
  if (useExportStore.getState().progress)
    emit(EXPORT_CANCEL_EVENT).catch(() => {});
}

async function exportShowingProgress(source: string, dest: string) {
  useExportStore.setState({
    progress: { current: 0, total: 0, currentFile: "" },
  });
  const stop = listen("export-zip:progress", (progress) => {
    if (useExportStore.getState().progress)
      useExportStore.setState({ progress });
  });
  try {
    return await exportZip(source, dest);
  } finally {
    void stop.then((unlisten) => unlisten());
    useExportStore.setState({ progress: null });
  }
}

/** A folder's name, or a file's name without its last extension; "export" when that is empty. */
export function proposedArchiveName(
  entry: Pick<FileEntry, "file_name" | "is_dir">,
): string {
  let base = entry.file_name;
  if (!entry.is_dir) {
    const dot = base.lastIndexOf(".");
    if (dot >= 0 && !/[./\\]/.test(base.slice(dot + 1)))
      base = base.slice(0, dot);
  }
  return `${base || "export"}.zip`;
}

export function withZipExtension(path: string): string {
  return /\.zip$/i.test(path) ? path : `${path}.zip`;
}

const title = () => translate("APP_EXPORT_ZIP_TITLE");

export async function exportEntry(entry: FileEntry): Promise<void> {
  if (!isDesktop) {
    await showAlert({
      title: title(),
      message: translate("APP_EXPORT_ZIP_WEB_UNAVAILABLE"),
    });
    return;
  }
  let chosen: string | null;
  try {
    chosen = await dialog.save({
      title: translate("APP_EXPORT_ZIP_PICKER_TITLE"),
      defaultPath: proposedArchiveName(entry),
      filters: [{ name: "Zip archive", extensions: ["zip"] }],
    });
  } catch (err) {
    void logLine(
      LogLevel.Warn,
      `[export-zip] save dialog failed: ${ipcError(err).message}`,
    );
    return;
  }
  if (!chosen) return;
  const dest = withZipExtension(chosen);
  void logLine(
    LogLevel.Info,
    `[export-zip] start src=${entry.file_path} dest=${dest}`,
  );
  try {
    const s = await exportShowingProgress(entry.file_path, dest);
    void logLine(
      LogLevel.Info,
      `[export-zip] done dest=${s.destPath} files=${s.filesExported} dirs=${s.dirsExported} bytes=${s.bytesWritten}`,
    );
    await showAlert({
      title: title(),
      message: translate("APP_EXPORT_ZIP_DONE", {
        files: countText("FILES", s.filesExported),
        dirs: countText("FOLDERS", s.dirsExported),
        path: s.destPath,
      }),
    });
  } catch (err) {
    const error = ipcError(err);
    const reason = exportErrorText(error);
    void logLine(LogLevel.Error, `[export-zip] ${reason}`);
    // The user's own cancel needs no message.
    if (error.code === "cancelled") return;
    await showAlert({
      title: title(),
      message: translate("APP_EXPORT_ZIP_FAILED", { reason }),
    });
  }
}
