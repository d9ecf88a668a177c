// The export and print dialog of the active note: three formats and Cancel.
// A choice closes the dialog at once and starts the export a little later, so
// the dialog has gone before a print or save window opens over the page.

import { useEffect, useId, useRef } from "react";
import { Modal } from "../dialogs/Modal";
import { useAppStore } from "../state/store";
import { saveQueue } from "../tabs/saves";
import type { ExportFormat } from "./documents";
import { exportNote } from "./run";
import "./export.css";

export interface ExportDialogProps {
  content: string;
  fileName: string;
  /** The note's path, from whose folder its pictures are found. */
  path: string;
  onClose: () => void;
}

export const EXPORT_DELAY_MS = 350;

const FORMATS: ReadonlyArray<{
  id: ExportFormat;
  label: string;
  description: string;
  colour: string;
}> = [
  {
    id: "print",
    label: "Print",
    description: "Open system print dialog (also save as PDF)",
    colour: "#6b7280",
  },
  {
    id: "docx",
    label: "Export as DOC",
    description: "Save as Word-compatible document",
    colour: "#2563eb",
  },
  {
    id: "html",
    label: "Export as HTML",
    description: "Save as a single HTML file",
    colour: "#16a34a",
  },
];

function FormatIcon({
  format,
  colour,
}: {
  format: ExportFormat;
  colour: string;
}) {
  const paths: Record<ExportFormat, string> = {
    print:
      "M6 9V3h12v6M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2M6 14h12v7H6z",
    docx: "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zM14 3v5h5M9 13h6M9 17h6",
    html: "M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zM14 3v5h5M10 12l-2 2 2 2M14 12l2 2-2 2",
  };
  return (
    <svg
      width="24"
      height="24"
      viewBox="0 0 24 24"
      fill="none"
      stroke={colour}
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={paths[format]} />
    </svg>
  );
}

export function ExportDialog({
  content,
  fileName,
  path,
  onClose,
}: ExportDialogProps) {
  const titleId = useId();
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);

  const choose = (format: ExportFormat) => {
    // The note as it is now, with the editor's typing of the last moments: the
    // flush hands it to the queue, which puts it into the tab at once (and saves it).
    const { activeTabPath } = useAppStore.getState();
    if (activeTabPath) void saveQueue.flushPath(activeTabPath);
    const tab = activeTabPath
      ? useAppStore.getState().tabsById[activeTabPath]
      : undefined;
    const note = {
      markdown:
        tab?.file_name === fileName && tab.content !== null
          ? tab.content
          : content,
      fileName,
      path,
    };
    onClose();
    setTimeout(() => void exportNote(format, note), EXPORT_DELAY_MS);
  };

  return (
    <Modal
      onClose={onClose}
      backdropOpacity={0.3}
      durationMs={300}
      labelledBy={titleId}
    >
      <div id={titleId} className="dialog-title">
        Export and Print
      </div>
      <div className="export-formats">
        {FORMATS.map((f, i) => (
          <button
            key={f.id}
            ref={i === 0 ? first : undefined}
            type="button"
            className="dialog-export-btn"
            data-format={f.id}
            onClick={() => choose(f.id)}
          >
            <FormatIcon format={f.id} colour={f.colour} />
            <span className="export-format-text">
              <span className="export-format-label">{f.label}</span>
              <span className="export-format-desc">{f.description}</span>
            </span>
          </button>
        ))}
      </div>
      <div className="mt-4 flex justify-end">
        <button type="button" className="dialog-btn" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
