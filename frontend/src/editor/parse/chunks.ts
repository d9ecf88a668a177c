// Splits a long note into pieces that parse to the same syntax tree as the
// whole, so the pieces can be parsed at once on several threads. A piece starts
// at a heading line that follows a blank line: a heading ends every open block
// (lists, quotes, tables, paragraphs). Notes with link or footnote definitions
// are not split, since a reference in one piece may need a definition in another.

export interface Chunk {
  text: string;
  /** Offset and line (1-based) of the piece's first character in the whole text. */
  offset: number;
  line: number;
}

const DEFINITION = /^ {0,3}\[(?:[^\]\\\n]|\\.)+\]:/m;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
// HTML blocks that may hold blank lines, with what ends them.
const RAW_HTML: [RegExp, RegExp][] = [
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** Offsets and lines where a piece may start. */
function boundaries(text: string): { offset: number; line: number }[] {
  const out: { offset: number; line: number }[] = [];
  let fence: string | null = null;
  let rawEnd: RegExp | null = null;
  let blankBefore = false;
  let offset = 0;
  let line = 1;
  while (offset < text.length) {
    const end = text.indexOf("\n", offset);
    const next = end < 0 ? text.length : end + 1;
    const content = text.slice(offset, end < 0 ? text.length : end);
    if (fence) {
      const close = FENCE.exec(content);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && content.trim() === close[0].trim()) fence = null;
    } else if (rawEnd) {
      if (rawEnd.test(content)) rawEnd = null;
    } else {
      const open = FENCE.exec(content);
      if (open) fence = open[1];
      else {
        const raw = RAW_HTML.find(([start]) => start.test(content));
        if (raw && !raw[1].test(content)) rawEnd = raw[1];
        else if (blankBefore && HEADING.test(content)) out.push({ offset, line });
      }
    }
    blankBefore = !fence && !rawEnd && content.trim() === "";
    offset = next;
    line += 1;
  }
  return out;
}

/** The pieces of `text` for `parts` threads, or null when it should be parsed whole. */
export function splitForParsing(text: string, parts: number): Chunk[] | null {
  if (parts < 2 || DEFINITION.test(text)) return null;
  const cuts = boundaries(text);
  const chunks: Chunk[] = [];
  let start = { offset: 0, line: 1 };
  for (let k = 1; k < parts; k += 1) {
    const want = (text.length * k) / parts;
    const cut = cuts.find((c) => c.offset >= want && c.offset > start.offset);
    if (!cut) break;
    chunks.push({ text: text.slice(start.offset, cut.offset), ...start });
    start = cut;
  }
  if (chunks.length === 0) return null;
  chunks.push({ text: text.slice(start.offset), ...start });
  return chunks;
}
