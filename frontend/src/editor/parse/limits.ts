// What the rich editor does not read. Its parser and its document follow the
// nesting of lists and quotes one level at a time, and the page lays a line
// out whole: a note of a few kilobytes holding a list nested 10,000 levels
// deep, or a line of megabytes, holds the window for minutes. Such a note is
// found by one pass over its lines before anything parses it, and opens in
// the plain text view instead.

/** Lists and quotes nested deeper than this are not read. */
export const MAX_NESTING_DEPTH = 100;
/** Lines longer than this (in UTF-16 units) are not read. */
export const MAX_LINE_CHARS = 100_000;

export type Refusal = "deep" | "long-line";

const SPACE = 32;
const TAB = 9;
const QUOTE = 62; // >
const DASH = 45;
const PLUS = 43;
const STAR = 42;
const ZERO = 48;
const NINE = 57;
const DOT = 46;
const PAREN = 41; // )
const BACKQUOTE = 96;
const TILDE = 126;

const isBlank = (c: number) => c === SPACE || c === TAB;

/**
 * Why the rich editor would not read `text`, or null when it may. The depth
 * counted is an upper bound of what the parser would build: list items stay
 * open while the lines below them are indented to their content, and every
 * quote or list marker at the start of a line opens one more level.
 */
export function richEditorRefusal(text: string): Refusal | null {
  // The tab and the editor area both ask about the note they open.
  if (text !== lastAsked.text) lastAsked = { text, refusal: refusalOf(text) };
  return lastAsked.refusal;
}

let lastAsked: { text: string; refusal: Refusal | null } = {
  text: "",
  refusal: null,
};

function refusalOf(text: string): Refusal | null {
  // Content columns of the list items still open, innermost last.
  const open: number[] = [];
  let fence = 0; // the fence character of an open code block, 0 outside one
  for (let start = 0; start <= text.length;) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    if (end - start > MAX_LINE_CHARS) return "long-line";
    let at = start;
    let column = 0;
    while (at < end && isBlank(text.charCodeAt(at))) {
      column =
        text.charCodeAt(at) === TAB ? column + 4 - (column % 4) : column + 1;
      at += 1;
    }
    if (at < end) {
      while (open.length > 0 && open[open.length - 1] > column) open.pop();
      const c = text.charCodeAt(at);
      if (fence !== 0) {
        if (
          c === fence &&
          text.startsWith(String.fromCharCode(c).repeat(3), at)
        )
          fence = 0;
      } else if (
        (c === BACKQUOTE || c === TILDE) &&
        text.startsWith(String.fromCharCode(c).repeat(3), at)
      ) {
        fence = c;
      } else if (markerDepth(text, at, end, column, open) > MAX_NESTING_DEPTH) {
        return "deep";
      }
    }
    start = end + 1;
  }
  return null;
}

/** The nesting depth reached by the markers that start at `at`; list items it opens join `open`. */
function markerDepth(
  text: string,
  at: number,
  end: number,
  column: number,
  open: number[],
): number {
  const before = open.length;
  let depth = before;
  let bullets = 0;
  let bullet = 0;
  while (at < end) {
    const c = text.charCodeAt(at);
    let width = 0;
    if (c === QUOTE) width = 1;
    else if (
      (c === DASH || c === PLUS || c === STAR) &&
      endsMarker(text, at + 1, end)
    ) {
      width = 1;
      bullets += bullet === 0 || bullet === c ? 1 : 0;
      bullet = c;
    } else if (c >= ZERO && c <= NINE) {
      let digits = at;
      while (
        digits < end &&
        digits - at < 9 &&
        text.charCodeAt(digits) >= ZERO &&
        text.charCodeAt(digits) <= NINE
      )
        digits += 1;
      const d = text.charCodeAt(digits);
      if ((d === DOT || d === PAREN) && endsMarker(text, digits + 1, end))
        width = digits + 1 - at;
    }
    if (width === 0) return depth;
    depth += 1;
    at += width;
    column += width;
    if (c !== QUOTE) open.push(column + 1);
    while (at < end && isBlank(text.charCodeAt(at))) {
      at += 1;
      column += 1;
    }
  }
  // A line of nothing but one bullet character and blanks ("* * * *") is a rule, not lists.
  if (at >= end && bullets === depth - before && bullets >= 3) {
    open.length = before;
    return before;
  }
  return depth;
}

/** Whether a list marker ending before `at` is followed by a blank or the line's end. */
const endsMarker = (text: string, at: number, end: number) =>
  at >= end || isBlank(text.charCodeAt(at));
