// The import's progress box at the top of the tree, with its cancel button,
// and the tree's import entry built on the flow.

import { useMemo } from "react";
import { translate, useLocaleVersion } from "../i18n";
import { isDesktop } from "../platform/ipc";
import {
  cancelImport,
  startImport,
  treeRoot,
  useImportStore,
} from "./importZip";
import "./archive.css";

export function ImportProgressBox() {
  useLocaleVersion();
  const progress = useImportStore((s) => s.progress);
  if (!progress) return null;
  const { current, total, currentFile } = progress;
  const filled = total > 0 ? Math.min(100, (current / total) * 100) : 0;
  const cancel = translate("APP_MAIN_IMPORT_ZIP_CANCEL");
  return (
    <div
      className="import-progress"
      role="status"
      data-testid="import-progress"
    >
      <div className="import-progress-head">
        <span>
          {translate("APP_MAIN_IMPORT_ZIP_PROGRESS", { current, total })}
        </span>
        <button
          type="button"
          className="icon-btn import-progress-cancel"
          title={cancel}
          aria-label={cancel}
          onClick={cancelImport}
        >
          ×
        </button>
      </div>
      <div
        className="import-progress-bar"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={Math.min(current, total)}
      >
        <div
          className="import-progress-fill"
          style={{ width: `${filled}%` }}
          data-testid="import-progress-fill"
        />
      </div>
      {currentFile ? (
        <div className="import-progress-file" title={currentFile}>
          {currentFile}
        </div>
      ) : null}
    </div>
  );
}

export interface ImportSlot {
  busy: boolean;
  run(): void;
  progress: React.ReactNode;
  /** A new folder to show, and the tree's word that it shows it now. */
  reveal: string | null;
  revealed(): void;
}

/** The tree's import entry and progress box; none outside the desktop shell. */
export function useImportSlot(): ImportSlot | undefined {
  const busy = useImportStore((s) => s.running || s.archive !== null);
  const reveal = useImportStore((s) => s.reveal);
  return useMemo<ImportSlot | undefined>(
    () =>
      isDesktop
        ? {
            busy,
            run: () => void startImport(treeRoot()),
            progress: <ImportProgressBox />,
            reveal,
            revealed: () => useImportStore.setState({ reveal: null }),
          }
        : undefined,
    [busy, reveal],
  );
}
