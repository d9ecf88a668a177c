// The three documents the export dialog produces from a note's converted body:
// a page that prints itself, a Word-compatible document and a stand-alone HTML
// page. The body must already be sanitised; nothing here looks inside it.

export type ExportFormat = "print" | "docx" | "html";

/** The note's name without a final ".md" (only that exact ending). */
export function baseName(fileName: string): string {
  return fileName.endsWith(".md") ? fileName.slice(0, -3) : fileName;
}

export function escapeTitle(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

export const SCREEN_CSS = `body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; max-width: 800px; margin: 40px auto; padding: 0 20px; line-height: 1.6; color: #333; }
h1, h2, h3, h4, h5, h6 { margin-top: 1.2em; margin-bottom: 0.5em; }
code { background: #f4f4f4; padding: 2px 6px; border-radius: 3px; font-size: 0.9em; font-family: Consolas, 'Courier New', monospace; }
pre { background: #f4f4f4; padding: 12px 16px; border-radius: 6px; overflow-x: auto; }
pre code { background: none; padding: 0; border-radius: 0; }
blockquote { border-left: 3px solid #ccc; margin-left: 0; padding-left: 1em; color: #666; }
hr { border: none; border-top: 1px solid #ddd; margin: 1.5em 0; }
ul, ol { padding-left: 1.5em; }
table { border-collapse: collapse; width: 100%; margin: 1em 0; }
th, td { border: 1px solid #ddd; padding: 8px 12px; text-align: left; }
th { background: #f4f4f4; font-weight: 600; }
img { max-width: 100%; height: auto; }
a { color: #0969da; text-decoration: none; }
del { text-decoration: line-through; opacity: 0.7; }
`;

export const PRINT_CSS = `@page { margin: 2cm; }
@media print {
  body { margin: 0; color: #000; }
  pre, code, blockquote, img, table, tr { break-inside: avoid; }
  h1, h2, h3, h4, h5, h6 { break-after: avoid; }
  a { color: #000; text-decoration: underline; }
}
`;

export const WORD_CSS = `@page { size: A4; margin: 2cm; }
body { font-family: Calibri, Arial, sans-serif; line-height: 1.6; color: #333; }
h1 { font-size: 20pt; }
h2 { font-size: 16pt; }
h3 { font-size: 13pt; }
code { font-family: Consolas, 'Courier New', monospace; background: #f4f4f4; padding: 1px 4px; }
pre { background: #f4f4f4; padding: 8px 12px; white-space: pre-wrap; }
pre code { background: none; padding: 0; }
blockquote { border-left: 3px solid #ccc; margin-left: 0; padding-left: 1em; color: #666; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #999; padding: 6px 10px; }
th { background: #e8e8e8; font-weight: bold; }
img { max-width: 100%; }
a { color: #0969da; }
`;

/**
 * A page titled by the whole file name, for printing. It runs nothing: the window
 * prints it through its own dialog, a browser tab through the one who opened it.
 */
export function printPage(fileName: string, body: string): string {
  return (
    "<!DOCTYPE html>\n" +
    `<html><head><meta charset="UTF-8"><title>${escapeTitle(fileName)}</title>\n` +
    `<style>${SCREEN_CSS}${PRINT_CSS}</style>\n` +
    `</head><body>${body}</body></html>`
  );
}

/** HTML that Word opens as a document in its print layout; no doctype and no title. */
export function wordDocument(body: string): string {
  return (
    '<html xmlns:o="urn:schemas-microsoft-com:office:office" ' +
    'xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http://www.w3.org/TR/REC-html40">' +
    '<head><meta charset="UTF-8">' +
    "<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View><w:Zoom>100</w:Zoom></w:WordDocument></xml><![endif]-->" +
    `<style>${WORD_CSS}</style></head><body>${body}</body></html>`
  );
}

/** A stand-alone page titled by the base name. */
export function htmlPage(fileName: string, body: string): string {
  return (
    "<!DOCTYPE html>\n" +
    `<html><head><meta charset="UTF-8"><title>${escapeTitle(baseName(fileName))}</title>\n` +
    `<style>${SCREEN_CSS}</style></head><body>${body}</body></html>`
  );
}

export const WORD_MIME = "application/msword";
export const HTML_MIME = "text/html";
