// The import's progress box at the top of the tree, with its cancel button,
// and the tree's import entry built on the flow.

import { useMemo } from "react";
import { translate, useLocaleVersion } from "../i18n";
import { isDesktop } from "../platform/ipc";
import type { ImportProgress } from "../platform/types";
import { textOr } from "../ui/texts";
import { cancelExport, useExportStore } from "./exportZip";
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
  const { current, total } = progress;
  return (
    <ProgressBox
      progress={progress}
      label={translate("APP_MAIN_IMPORT_ZIP_PROGRESS", { current, total })}
      onCancel={cancelImport}
      testId="import-progress"
    />
  );
}

const megabytes = (bytes: number) => Math.ceil(bytes / (1024 * 1024));

/** An export's progress (a large file's may take a while), with its cancel. */
export function ExportProgressBox() {
  useLocaleVersion();
  const progress = useExportStore((s) => s.progress);
  if (!progress) return null;
  return (
    <ProgressBox
      progress={progress}
      label={textOr(
        "APP_EXPORT_ZIP_PROGRESS",
        "Exporting {current} / {total} MB",
        {
          current: megabytes(progress.current),
          total: megabytes(progress.total),
        },
      )}
      onCancel={cancelExport}
      testId="export-progress"
    />
  );
}

function ProgressBox({
  progress,
  label,
  onCancel,
  testId,
}: {
  progress: ImportProgress;
  label: string;
  onCancel: () => void;
  testId: string;
}) {
  const { current, total, currentFile } = progress;
  const filled = total > 0 ? Math.min(100, (current / total) * 100) : 0;
  const cancel = translate("APP_MAIN_IMPORT_ZIP_CANCEL");
  return (
    <div className="import-progress" role="status" data-testid={testId}>
      <div className="import-progress-head">
        <span>{label}</span>
        <button
          type="button"
          className="icon-btn import-progress-cancel"
          title={cancel}
          aria-label={cancel}
          onClick={onCancel}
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
          data-testid={`${testId}-fill`}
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
            progress: (
              <>
                <ImportProgressBox />
                <ExportProgressBox />
              </>
            ),
            reveal,
            revealed: () => useImportStore.setState({ reveal: null }),
          }
        : undefined,
    [busy, reveal],
  );
}
