// Colours for the plain Markdown text view: fenced blocks, headings, inline
// code and links, line by line. Only what the user typed is shown, escaped.

const escapeHtml = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const span = (cls: string, html: string) =>
  `<span class="${cls}">${html}</span>`;

const FENCE = /^(`{3,}|~{3,})/;
const HEADING = /^#{1,6}([ \t]|$)/;
const INLINE_CODE = /`[^`\n]+`/g;
// A bracketed text directly followed by a target; an escaped <http…> address; a bare address.
const LINKS =
  /(\[[^\]\n]*\]\([^)\n]*\))|(&lt;https?:\/\/.*?&gt;)|(https?:\/\/[^\s<]+)/g;

function inline(html: string): string {
  // Links are marked only outside inline code.
  return html
    .split(/(<span class="mdte-inline-code">.*?<\/span>)/)
    .map((part, i) =>
      i % 2 === 1 ? part : part.replace(LINKS, (m) => span("mdte-link", m)),
    )
    .join("");
}

/** What a stretch of lines leaves open for the lines after it: the fence character of an open code block. */
export type FenceState = string | null;

/**
 * The coloured lines of `text` (joined by "\n"), starting inside a code block
 * fenced by `fence` when it is given, and the state its last line leaves.
 */
export function highlightLines(
  text: string,
  fence: FenceState = null,
): { html: string; fence: FenceState } {
  const out: string[] = [];
  for (const raw of text.split("\n")) {
    const line = escapeHtml(raw);
    if (fence !== null) {
      if (raw.startsWith(fence)) {
        out.push(span("mdte-fence-marker", line));
        fence = null;
      } else out.push(span("mdte-code-block", line));
      continue;
    }
    const open = FENCE.exec(raw);
    if (open) {
      fence = open[1][0];
      out.push(span("mdte-fence-marker", line));
    } else if (HEADING.test(raw)) out.push(span("mdte-heading", line));
    else
      out.push(
        inline(line.replace(INLINE_CODE, (m) => span("mdte-inline-code", m))),
      );
  }
  return { html: out.join("\n"), fence };
}

export function highlightMarkdown(text: string): string {
  return highlightLines(text).html;
}
