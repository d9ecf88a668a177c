// Splits a long note into pieces that parse to the same syntax tree as the
// whole, so the editor can show the first piece at once and bring in the others
// while they are parsed on other threads. A piece starts at a line that follows a
// blank line and cannot continue anything above it: a heading, or any other line
// at the left margin that does not begin a list item or a quote (a blank line ends
// paragraphs, tables and quotes; an unindented line ends list items). Fenced code,
// display formulas and the raw HTML blocks that may hold blank lines are never cut.
//
// A reference in one piece may need a link or footnote definition in another:
// the same pass over the lines finds the definitions, and each piece is read
// with those its brackets may name put in front of it (its "lead"), whose
// blocks the reader drops again. A definition is taken only where a block
// starts (after a blank line, a heading, a rule or a fence), with the lines up
// to the next blank line, which read there as they read in the note; a note
// with a definition the pass cannot place so surely (inside a list or a
// quote, or after a line it may continue) is read whole.

export interface Chunk {
  text: string;
  /** Offset and line (1-based) of the piece's first character in the whole text. */
  offset: number;
  line: number;
  /** The note's definitions the piece may refer to, to read before it; "" for none. */
  lead: string;
}

// A definition's first line: its label, then a colon.
const DEFINITION = /^ {0,3}\[((?:[^\]\\\n]|\\.)+)\]:/;
// The same after list or quote markers (which may interrupt a paragraph)...
const MARKED_DEFINITION =
  /^[ \t]*(?:(?:>|[-+*](?=[ \t])|\d{1,9}[.)](?=[ \t]))[ \t]*)+\[(?:[^\]\\\n]|\\.)+\]:/;
// ...or indented as code or as a list item's content.
const INDENTED_DEFINITION = /^(?: {4,}|[ \t]*\t)[ \t]*\[(?:[^\]\\\n]|\\.)+\]:/;
// Code fences, and the "$$" fences of display formulas.
const FENCE = /^ {0,3}(`{3,}|~{3,}|\${2,})/;
// A code fence inside a list item or a quote, and a line that may close it.
const INNER_FENCE = /^[ \t]*(?:(?:>|[-+*]|\d{1,9}[.)])[ \t]*)*(`{3,}|~{3,})/;
const INNER_FENCE_CLOSE = /^[ \t>]*(`{3,}|~{3,})[ \t]*$/;
const ATX_HEADING = /^ {0,3}#{1,6}(?:[ \t]|$)/;
// A rule of *, - or _, or a setext heading's underline of - (or of =, after a paragraph's line).
const RULE = /^ {0,3}(?:([*_-])(?:[ \t]*\1){2,}|-+)[ \t]*$/;
const EQUALS_UNDERLINE = /^ {0,3}=+[ \t]*$/;
// A line that may start a piece after a blank line: at the margin, and not a list
// item (which would join the list above it) or a quote marker.
const PIECE_START = /^(?![ \t]|[-+*>](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))./;
// A line that may start or continue a list item or a quote, or be indented code.
const CONTAINED = /^(?:[ \t]|[-+*>](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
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
// Bracketed text in a piece: what may be a reference's label.
const BRACKETED = /\[((?:[^[\]\\]|\\.)+)\]/g;

/** A label as references and definitions match it: white space collapsed, case folded. */
const normalLabel = (label: string) =>
  (/^ |[\t\n\r]| {2}| $/.test(label)
    ? label.replace(/[\t\n\r ]+/g, " ").replace(/^ | $/g, "")
    : label
  )
    .toLowerCase()
    .toUpperCase();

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

// The first characters of lines that may be more than a paragraph's text.
const MARKUP = new Set(
  [..." \t[`~$<#*_-=+>0123456789"].map((c) => c.charCodeAt(0)),
);

/** What the note's lines tell about where it may be cut and what it defines. */
interface NoteMap {
  /** Offsets and lines where a piece may start, in order. */
  cuts: { offset: number; line: number }[];
  /** The text of each run of definition lines, in order, by the labels it may define. */
  runs: string[];
  labels: Map<string, number>;
  /** The note must be read whole: a definition the pass could not place. */
  whole: boolean;
}

/**
 * What a line that came before another tells about it: "start" (a block
 * starts after it), "text" (a line may continue it), "inner" (a line may
 * belong to the list, quote or code it is in), or "run" (a definition run).
 */
type Before = "start" | "text" | "inner" | "run";

function mapNote(text: string): NoteMap {
  const map: NoteMap = { cuts: [], runs: [], labels: new Map(), whole: false };
  let fence: string | null = null;
  // A fence inside a list item or a quote: its lines define nothing.
  let innerFence: string | null = null;
  let rawEnd: RegExp | null = null;
  let blankBefore = false;
  let before: Before = "start";
  // The run of definition lines being read: where it starts, and its labels.
  let run: { start: number; labels: string[] } | null = null;
  const endRun = (end: number) => {
    if (!run) return;
    const index = map.runs.push(text.slice(run.start, end)) - 1;
    for (const label of run.labels)
      if (!map.labels.has(label)) map.labels.set(label, index);
    run = null;
  };
  let offset = 0;
  let line = 1;
  while (offset < text.length) {
    const end = text.indexOf("\n", offset);
    const next = end < 0 ? text.length : end + 1;
    // Most lines are a paragraph's text: at the margin, and nothing else.
    if (
      !fence &&
      !rawEnd &&
      !MARKUP.has(text.charCodeAt(offset)) &&
      next > offset + 1
    ) {
      if (blankBefore) map.cuts.push({ offset, line });
      blankBefore = false;
      innerFence = null;
      before = run ? "run" : "text";
      offset = next;
      line += 1;
      continue;
    }
    const content = text.slice(offset, end < 0 ? text.length : end);
    if (fence) {
      const close = FENCE.exec(content);
      if (
        close &&
        close[1][0] === fence[0] &&
        close[1].length >= fence.length &&
        content.trim() === close[0].trim()
      ) {
        fence = null;
        before = "start";
      }
      blankBefore = false;
    } else if (rawEnd) {
      if (rawEnd.test(content)) {
        rawEnd = null;
        before = "start";
      }
      blankBefore = false;
    } else if (content.trim() === "") {
      endRun(offset);
      blankBefore = true;
      before = "start";
    } else {
      const margin = PIECE_START.test(content);
      if (blankBefore && margin) map.cuts.push({ offset, line });
      blankBefore = false;
      // A line at the margin ends the list item a fence was in.
      if (innerFence && margin) innerFence = null;
      const inFence = innerFence !== null;
      const definition = inFence ? null : DEFINITION.exec(content);
      if (innerFence) {
        const close = INNER_FENCE_CLOSE.exec(content);
        if (
          close &&
          close[1][0] === innerFence[0] &&
          close[1].length >= innerFence.length
        )
          innerFence = null;
      } else if (definition && (before === "start" || before === "run")) {
        run ??= { start: offset, labels: [] };
        run.labels.push(normalLabel(definition[1]));
      } else if (definition) {
        // After a paragraph's line it continues the paragraph; after a list's or a quote's, it may define.
        if (before !== "text") map.whole = true;
      } else if (
        content.includes("]:") &&
        (MARKED_DEFINITION.test(content) ||
          (before !== "text" && INDENTED_DEFINITION.test(content)))
      )
        map.whole = true;
      else if (
        before !== "text" &&
        /^ {0,3}\[/.test(content) &&
        !content.includes("]")
      )
        // A label that goes on over the next line.
        map.whole = true;
      fence = inFence ? null : fenceOpened(content);
      if (!fence && !inFence && !definition) {
        const inner = INNER_FENCE.exec(content);
        if (
          inner &&
          !(
            inner[1][0] === "`" &&
            content.slice(inner.index + inner[0].length).includes("`")
          )
        )
          innerFence = inner[1];
      }
      const raw = fence
        ? undefined
        : RAW_HTML.find(([start]) => start.test(content));
      if (raw && !raw[1].test(content)) rawEnd = raw[1];
      // A run of definitions reads as in the note only up to its blank line.
      if (run && (fence || rawEnd)) map.whole = true;
      if (run) before = "run";
      else if (fence || rawEnd) before = "start";
      else if (
        raw ||
        ATX_HEADING.test(content) ||
        RULE.test(content) ||
        (before === "text" && EQUALS_UNDERLINE.test(content))
      )
        before = "start";
      else before = CONTAINED.test(content) ? "inner" : "text";
    }
    offset = next;
    line += 1;
  }
  endRun(text.length);
  return map;
}

/** The definitions `piece` may refer to, as the note writes them, to read before it. */
function leadOf(piece: string, map: NoteMap): string {
  if (map.labels.size === 0) return "";
  const runs = new Set<number>();
  for (const match of piece.matchAll(BRACKETED)) {
    const run = map.labels.get(normalLabel(match[1]));
    if (run !== undefined) runs.add(run);
  }
  if (runs.size === 0) return "";
  return `${[...runs]
    .sort((a, b) => a - b)
    .map((run) => map.runs[run])
    .join("\n\n")}\n\n`;
}

/**
 * The pieces of `text`, in order: the first of at least `firstChars`
 * characters, each later one of at least `pieceChars` (all cut at the next
 * place a piece may start); the whole text as one piece when it should be
 * read whole.
 */
export function cutPieces(
  text: string,
  firstChars: number,
  pieceChars: number,
): Chunk[] {
  const map = mapNote(text);
  const pieces: Chunk[] = [];
  let start = { offset: 0, line: 1 };
  const add = (end: number) => {
    const piece = text.slice(start.offset, end);
    pieces.push({ text: piece, ...start, lead: leadOf(piece, map) });
  };
  if (!map.whole) {
    let want = firstChars;
    for (const cut of map.cuts) {
      if (cut.offset - start.offset < want) continue;
      add(cut.offset);
      start = cut;
      want = pieceChars;
    }
  }
  if (pieces.length === 0) pieces.push({ text, ...start, lead: "" });
  else add(text.length);
  return pieces;
}

/** The pieces of `text` (see `cutPieces`), or null when it should be read whole. */
export function splitForLoading(
  text: string,
  firstChars: number,
  pieceChars: number,
): Chunk[] | null {
  const chunks = cutPieces(text, firstChars, pieceChars);
  return chunks.length > 1 ? chunks : null;
}
