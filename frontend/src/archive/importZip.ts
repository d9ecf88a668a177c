// Importing a ZIP archive into a new folder of the vault: the archive, then
// the folder it goes into, then the back-end's import with its progress and a
// cancel. The state lives here rather than in the tree, so the progress stays
// while the sidebar shows another mode and a second import cannot start.

import { create } from "zustand";
import {
  forgetDirectory,
  importZip,
  listDirectoryCached,
} from "../bridge/commands";
import { uniqueName } from "../bridge/util";
import { showAlert } from "../dialogs/confirm";
import { countText, translate } from "../i18n";
import { emit, ipcError, isDesktop, listen } from "../platform/ipc";
import { dialog, logLine, LogLevel } from "../platform/plugins";
import type { ImportProgress } from "../platform/types";
import { useAppStore } from "../state/store";
import { importErrorText } from "./errors";

export const CANCEL_EVENT = "import-zip:cancel";

interface ImportState {
  /** The archive chosen, held while the folder picker is open. */
  archive: string | null;
  running: boolean;
  /** Shown in the progress box while an import runs. */
  progress: ImportProgress | null;
  /** A folder the import made that the tree has yet to show, whenever it is shown next. */
  reveal: string | null;
}

export const useImportStore = create<ImportState>()(() => ({
  archive: null,
  running: false,
  progress: null,
  reveal: null,
}));

const title = () => translate("APP_MAIN_IMPORT_ZIP_TITLE");

/** The archive's last path segment without a final ".zip". */
export function archiveBaseName(archive: string): string {
  const segment = archive.split(/[/\\]/).pop() ?? "";
  return segment.replace(/\.zip$/i, "");
}

/** What the tree's root text and the separators after it leave of `path`. */
function relativeName(path: string, root: string): string {
  const r = root.replace(/[/\\]+$/, "");
  return r !== "" && path.startsWith(r)
    ? path.slice(r.length).replace(/^[/\\]+/, "")
    : path;
}

async function pickArchive(): Promise<string | null> {
  void logLine(LogLevel.Info, "[import-zip] picker opened");
  try {
    const chosen = await dialog.open({
      title: translate("APP_MAIN_IMPORT_ZIP_PICKER_TITLE"),
      multiple: false,
      directory: false,
      filters: [{ name: "Zip archive", extensions: ["zip"] }],
    });
    return typeof chosen === "string" ? chosen : null;
  } catch (err) {
    void logLine(
      LogLevel.Warn,
      `[import-zip] picker failed: ${ipcError(err).message}`,
    );
    return null;
  }
}

/** The whole flow, from the tree's "+" menu or the palette; `root` is the tree's root folder. */
export async function startImport(root: string): Promise<void> {
  if (
    !isDesktop ||
    useImportStore.getState().running ||
    useImportStore.getState().archive !== null
  )
    return;
  const archive = await pickArchive();
  if (!archive || useImportStore.getState().running) return;
  useImportStore.setState({ archive });
  const { showFolderPicker } = await import("../dialogs/FolderPicker");
  const folder = await showFolderPicker({
    rootPath: root,
    confirmLabel: translate("APP_MAIN_IMPORT_ZIP"),
  });
  const held = useImportStore.getState().archive;
  useImportStore.setState({ archive: null });
  if (folder === null || held === null || useImportStore.getState().running)
    return;
  await runImport(held, folder, root);
}

async function runImport(archive: string, folder: string, root: string) {
  useImportStore.setState({
    running: true,
    progress: { current: 0, total: 0, currentFile: "" },
  });
  const stopProgress = listen("import-zip:progress", (progress) => {
    if (useImportStore.getState().running)
      useImportStore.setState({ progress });
  });
  try {
    const separator = archive.includes("\\") ? "\\" : "/";
    const base = archiveBaseName(archive);
    const destination = folder.replace(/[/\\]+$/, "");
    let taken: string[] = [];
    try {
      taken = (await listDirectoryCached(destination)).files.map(
        (e) => e.file_name,
      );
    } catch (err) {
      console.warn(
        "[import-zip] listing the destination failed:",
        ipcError(err).message,
      );
    }
    const name = uniqueName(taken, base);
    const target = `${destination}${separator}${name}`;
    void logLine(
      LogLevel.Info,
      `[import-zip] zip selected path=${archive} dest=${folder} name=${name}`,
    );
    try {
      const summary = await importZip(archive, target);
      void logLine(
        LogLevel.Info,
        `[import-zip] refresh invalidated target=${summary.targetPath}`,
      );
      forgetDirectory(destination);
      forgetDirectory(summary.targetPath);
      useImportStore.setState({ reveal: summary.targetPath });
      let message = translate("APP_MAIN_IMPORT_ZIP_DONE", {
        files: countText("FILES", summary.filesImported),
        folders: countText("FOLDERS", summary.dirsImported),
        name: relativeName(summary.targetPath, root),
      });
      if (summary.skipped?.length)
        message += `\n${translate("APP_MAIN_IMPORT_ZIP_SKIPPED", { n: countText("ENTRIES", summary.skipped.length) })}`;
      await endAndAlert(message);
    } catch (err) {
      const reason = importErrorText(err);
      void logLine(LogLevel.Error, `[import-zip] ${reason}`);
      await endAndAlert(translate("APP_MAIN_IMPORT_ZIP_FAILED", { reason }));
    }
  } finally {
    void stopProgress.then((stop) => stop());
    useImportStore.setState({ running: false, progress: null });
  }
}

async function endAndAlert(message: string): Promise<void> {
  // The progress box goes before the message shows.
  useImportStore.setState({ running: false, progress: null });
  await showAlert({ title: title(), message });
}

/** The progress box's cancel: the back-end removes what it imported and fails the import. */
export function cancelImport(): void {
  if (!useImportStore.getState().running) return;
  emit(CANCEL_EVENT).catch(() => {});
}

/** The tree's root folder, as the sidebar shows it. */
export function treeRoot(): string {
  const { vaultPath, dataDir } = useAppStore.getState();
  return vaultPath !== "" ? `${vaultPath}/` : dataDir;
}
