// Running one export: convert, wrap, then save or open. In the desktop shell
// files go to disk through the framework's plug-ins; in a plain browser the
// page hands them to the browser (a new tab to print from, downloads).

import { getCurrentVault } from "../bridge/vault";
import type { PrintOutcome } from "../platform/backendEvents";
import { commands, emit, ipcError, isDesktop, listen } from "../platform/ipc";
import { dialog, fs, opener, path } from "../platform/plugins";
import { translate } from "../i18n";
import { showError, showSuccess } from "../ui/toasts";
import { noteBodyHtml } from "./convert";
import { pictureInVault } from "../editor/images/imageStore";
import { embedPictures } from "./pictures";
import {
  baseName,
  htmlPage,
  printPage,
  wordDocument,
  WORD_MIME,
  HTML_MIME,
  type ExportFormat,
} from "./documents";

export interface NoteToExport {
  markdown: string;
  fileName: string;
  /** Where the note lies: its pictures' relative references are seen from its folder. */
  path: string | null;
}

/** The browser keeps an object address this long, so a new tab can still load it. */
const OBJECT_URL_LIFETIME_MS = 60_000;

async function documentsFolder(): Promise<string> {
  return (await path.documentDir()).replace(/\/+$/, "");
}

function showSaved(target: string): void {
  showSuccess(`Exported to ${target}`, () => {
    opener.revealItemInDir(target).catch((err) => {
      console.error("reveal failed:", err);
    });
  });
}

const PRINT_EVENT = "quillory://print";

/** Prints `page` through the window's own print dialog; resolves once the user is done with it. */
async function printInWindow(page: string): Promise<PrintOutcome> {
  let done: (outcome: PrintOutcome) => void = () => {};
  const finished = new Promise<PrintOutcome>((resolve) => (done = resolve));
  // Listening before asking: the answer may come at once.
  const stop = await listen("quillory://print-finished", done);
  try {
    await emit(PRINT_EVENT, { html: page });
    return await finished;
  } finally {
    stop();
  }
}

/** Asks where to save; null when the user cancels. */
async function askTarget(
  title: string,
  proposed: string,
  filter: { name: string; extension: string },
): Promise<string | null> {
  return dialog.save({
    title,
    defaultPath: proposed,
    filters: [{ name: filter.name, extensions: [filter.extension] }],
  });
}

async function exportOnDesktop(
  format: ExportFormat,
  note: NoteToExport,
  body: string,
): Promise<void> {
  const folder = await documentsFolder();
  const base = baseName(note.fileName);
  if (format === "print") {
    // The shell prints from a temporary copy of its own: nothing is left behind.
    const printed = await printInWindow(printPage(note.fileName, body));
    if (printed.outcome === "failed")
      showError(translate("EXPORT_PRINT_FAILED", { reason: printed.message }));
    return;
  }
  if (format === "docx") {
    const target = await askTarget("Export as DOC", `${folder}/${base}.doc`, {
      name: "Word Document",
      extension: "doc",
    });
    if (!target) return;
    await fs.writeFile(target, new TextEncoder().encode(wordDocument(body)));
    showSaved(target);
    return;
  }
  const target = await askTarget("Export as HTML", `${folder}/${base}.html`, {
    name: "HTML File",
    extension: "html",
  });
  if (!target) return;
  await fs.writeTextFile(target, htmlPage(note.fileName, body));
  showSaved(target);
}

function objectUrl(content: string, type: string): string {
  const url = URL.createObjectURL(new Blob([content], { type }));
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
  return url;
}

function download(content: string, type: string, name: string): void {
  const link = document.createElement("a");
  link.href = objectUrl(content, type);
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

function exportInBrowser(
  format: ExportFormat,
  note: NoteToExport,
  body: string,
): void {
  // The download takes the base name for every file name, as the desktop's
  // proposal does: "a.txt" becomes "a.txt.html", never an HTML file named "a.txt".
  const base = baseName(note.fileName);
  if (format === "print") {
    const opened = window.open(
      objectUrl(printPage(note.fileName, body), HTML_MIME),
      "_blank",
    );
    if (!opened) throw new Error("the browser blocked the print window");
    opened.addEventListener("load", () => opened.print(), { once: true });
  } else if (format === "docx") {
    download(wordDocument(body), WORD_MIME, `${base}.doc`);
  } else {
    download(htmlPage(note.fileName, body), HTML_MIME, `${base}.html`);
  }
}

/** Runs one export; every failure ends in the console and an error toast. */
export async function exportNote(
  format: ExportFormat,
  note: NoteToExport,
): Promise<void> {
  try {
    const body = await noteBodyHtml(note.markdown);
    if (isDesktop) {
      const vault = getCurrentVault().replace(/[\\/]+$/, "");
      const pictures = await embedPictures(body, async (reference) =>
        Uint8Array.from(
          await commands.readFileBytes(
            `${vault}/${pictureInVault(reference, note.path)}`,
          ),
        ),
      );
      await exportOnDesktop(format, note, pictures);
    } else exportInBrowser(format, note, body);
  } catch (err) {
    console.error("Export failed:", err);
    showError(`Export failed: ${ipcError(err).message}`);
  }
}
