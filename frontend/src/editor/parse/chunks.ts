// Splits a long note into pieces that parse to the same syntax tree as the
// whole, so the editor can show the first piece at once and bring in the others
// while they are parsed on other threads. A piece starts at a line that follows a
// blank line and cannot continue anything above it: a heading, or any other line
// at the left margin that does not begin a list item or a quote (a blank line ends
// paragraphs, tables and quotes; an unindented line ends list items). Fenced code,
// display formulas and the raw HTML blocks that may hold blank lines are never cut. Notes with link
// or footnote definitions are not split, since a reference in one piece may need a
// definition in another.

export interface Chunk {
  text: string;
  /** Offset and line (1-based) of the piece's first character in the whole text. */
  offset: number;
  line: number;
}

const DEFINITION = /^ {0,3}\[(?:[^\]\\\n]|\\.)+\]:/m;
// Code fences, and the "$$" fences of display formulas.
const FENCE = /^ {0,3}(`{3,}|~{3,}|\${2,})/;
// A line that may start a piece after a blank line: at the margin, and not a list
// item (which would join the list above it) or a quote marker.
const PIECE_START = /^(?![ \t]|[-+*>](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))./;
// HTML blocks that may hold blank lines, with what ends them.
const RAW_HTML: [RegExp, RegExp][] = [
  [/^ {0,3}<!--/, /-->/],
  [
    /^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i,
    /<\/(?:script|pre|style|textarea)>/i,
  ],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** The fence a line opens: backquote and dollar fences cannot hold their character after them. */
function fenceOpened(line: string): string | null {
  const open = FENCE.exec(line);
  if (!open) return null;
  const mark = open[1][0];
  if (
    (mark === "`" || mark === "$") &&
    line.slice(open[0].length).includes(mark)
  )
    return null;
  return open[1];
}

/** Offsets and lines where a piece may start, in order. */
function* boundaries(
  text: string,
): Generator<{ offset: number; line: number }> {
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
      if (
        close &&
        close[1][0] === fence[0] &&
        close[1].length >= fence.length &&
        content.trim() === close[0].trim()
      )
        fence = null;
    } else if (rawEnd) {
      if (rawEnd.test(content)) rawEnd = null;
    } else {
      if (blankBefore && PIECE_START.test(content)) yield { offset, line };
      fence = fenceOpened(content);
      const raw = fence
        ? undefined
        : RAW_HTML.find(([start]) => start.test(content));
      if (raw && !raw[1].test(content)) rawEnd = raw[1];
    }
    blankBefore = !fence && !rawEnd && content.trim() === "";
    offset = next;
    line += 1;
  }
}

/**
 * The pieces of `text`, in order, found as they are asked for: the first of at
 * least `firstChars` characters, each later one of at least `pieceChars` (all
 * cut at the next place a piece may start); the whole text as one piece when
 * it should be read whole.
 */
export function* cutPieces(
  text: string,
  firstChars: number,
  pieceChars: number,
): Generator<Chunk> {
  let start = { offset: 0, line: 1 };
  if (!DEFINITION.test(text)) {
    let want = firstChars;
    for (const cut of boundaries(text)) {
      if (cut.offset - start.offset < want) continue;
      yield { text: text.slice(start.offset, cut.offset), ...start };
      start = cut;
      want = pieceChars;
    }
  }
  yield { text: text.slice(start.offset), ...start };
}

/** The pieces of `text` (see `cutPieces`), or null when it should be read whole. */
export function splitForLoading(
  text: string,
  firstChars: number,
  pieceChars: number,
): Chunk[] | null {
  const chunks = [...cutPieces(text, firstChars, pieceChars)];
  return chunks.length > 1 ? chunks : null;
}
