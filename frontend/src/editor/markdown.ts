// The conversions between a note's text and the text the editor parses and
// serialises: front matter and line ends kept aside, wikilinks turned into links
// with a "wikilink://" address and back, and the clean-up of the serialiser's
// output. Code spans and fenced code pass through untouched.

export type EnterMode = "paragraph" | "normal";

export const WIKILINK_SCHEME = "wikilink://";
const CHECK_MARK = "✔";
const CHECK_MARK_STANDIN = "{{u2714}}";
/** Written by the serialiser in place of a hard break the author wrote as a backslash, which the clean-up keeps. */
export const BACKSLASH_BREAK = "\uE000";

/** What stays outside the editor and is put back around its output. */
export interface SourceShape {
  /** A byte-order mark and the front matter as written, with the blank lines after it. */
  frontMatter: string;
  /** The rest as written. */
  rest: string;
  /** The rest with "\n" line ends, as the editor reads it. */
  body: string;
  /** The line end most lines of the rest use. */
  eol: "\n" | "\r\n";
  /** The run of line ends the rest ends with, as written ("" when it ends without one). */
  finalNewlines: string;
  /** A stretch of the body as written in the rest (with its own line ends). */
  written(start: number, end: number): string;
}

const FRONT_MATTER =
  /^\uFEFF?---[ \t]*\r?\n(?:[\s\S]*?\r?\n)?(?:---|\.\.\.)[ \t]*(?:\r?\n|$)(?:[ \t]*\r?\n)*/;

export function splitSource(content: string): SourceShape {
  const frontMatter =
    FRONT_MATTER.exec(content)?.[0] ??
    (content.startsWith("\uFEFF") ? "\uFEFF" : "");
  const rest = content.slice(frontMatter.length);
  // Where the body's line ends were written as CR LF, by their offset in the body.
  const crlfAt: number[] = [];
  let lf = 0;
  for (let i = rest.indexOf("\n"); i >= 0; i = rest.indexOf("\n", i + 1)) {
    if (rest[i - 1] === "\r") crlfAt.push(i - crlfAt.length - 1);
    lf += 1;
  }
  const body = crlfAt.length ? rest.replace(/\r\n/g, "\n") : rest;
  const before = (offset: number) => {
    let lo = 0;
    let hi = crlfAt.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (crlfAt[mid] < offset) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  return {
    frontMatter,
    rest,
    body,
    eol: crlfAt.length * 2 > lf ? "\r\n" : "\n",
    // A new, empty note ends its first line like any other note.
    finalNewlines: rest === "" ? "\n" : (/(?:\r?\n)*$/.exec(rest)?.[0] ?? ""),
    written: (start, end) =>
      crlfAt.length
        ? rest.slice(start + before(start), end + before(end))
        : rest.slice(start, end),
  };
}

/** The note's text from its rest as written (line ends included): front matter and ending put back. */
export function joinSource(shape: SourceShape, rest: string): string {
  return shape.frontMatter + rest.replace(/(?:\r?\n)*$/, shape.finalNewlines);
}

const FENCE_OPEN = /^[ \t]*(?:>[ \t]?)*(`{3,}|~{3,})/;
const FENCE_CLOSE = /^[ \t]*(?:>[ \t]?)*(`{3,}|~{3,})[ \t]*$/;

/** Walks a text in order as pieces outside code and pieces of code (fenced blocks and code spans). */
function forEachPiece(
  text: string,
  visit: (piece: string, code: boolean) => void,
): void {
  let plainStart = 0;
  let pos = 0;
  const flushPlain = (end: number) => {
    if (end > plainStart) forEachSpanPiece(text.slice(plainStart, end), visit);
  };
  while (pos < text.length) {
    const lineEnd = text.indexOf("\n", pos);
    const next = lineEnd < 0 ? text.length : lineEnd + 1;
    const open = FENCE_OPEN.exec(
      text.slice(pos, lineEnd < 0 ? text.length : lineEnd),
    );
    if (
      !open ||
      (open[1][0] === "`" &&
        text.slice(pos + open[0].length, next).includes("`"))
    ) {
      pos = next;
      continue;
    }
    flushPlain(pos);
    const fence = open[1];
    let end = next;
    while (end < text.length) {
      const e = text.indexOf("\n", end);
      const after = e < 0 ? text.length : e + 1;
      const close = FENCE_CLOSE.exec(text.slice(end, e < 0 ? text.length : e));
      end = after;
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length)
        break;
    }
    visit(text.slice(pos, end), true);
    pos = plainStart = end;
  }
  flushPlain(text.length);
}

function forEachSpanPiece(
  text: string,
  visit: (piece: string, code: boolean) => void,
): void {
  let plainStart = 0;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "\\") {
      i += 2;
      continue;
    }
    if (c !== "`") {
      i += 1;
      continue;
    }
    let run = 1;
    while (text[i + run] === "`") run += 1;
    const close = findBacktickRun(text, i + run, run);
    if (close < 0) {
      i += run;
      continue;
    }
    if (i > plainStart) visit(text.slice(plainStart, i), false);
    visit(text.slice(i, close + run), true);
    i = plainStart = close + run;
  }
  if (plainStart < text.length) visit(text.slice(plainStart), false);
}

/** Splits a text into pieces outside code (mapped by `fn`) and code (kept). */
export function mapOutsideCode(
  text: string,
  fn: (piece: string) => string,
): string {
  const out: string[] = [];
  forEachPiece(text, (piece, code) => out.push(code ? piece : fn(piece)));
  return out.join("");
}

function findBacktickRun(text: string, from: number, length: number): number {
  for (let i = text.indexOf("`", from); i >= 0; i = text.indexOf("`", i)) {
    let run = 1;
    while (text[i + run] === "`") run += 1;
    if (run === length) return i;
    i += run;
  }
  return -1;
}

// Wikilinks: "[[target|label]]" and "[[target]]", target without "]", "|" or a
// line end, and not written escaped ("\[[").
const LABELLED_WIKILINK = /(?<!\\)\[\[([^\]|\n]+)\|([^\]\n]+)\]\]/g;
const PLAIN_WIKILINK = /(?<!\\)\[\[([^\]\n]+)\]\]/g;

function wikilinkAsLink(target: string, label: string): string {
  const dest = target.replace(/[\\<>]/g, (c) => `\\${c}`);
  return `[${label.replace(/[[\\]/g, (c) => `\\${c}`)}](<${WIKILINK_SCHEME}${dest}>)`;
}

/** A text the editor parses, with the way back from its offsets to those of the text it came from. */
export interface MappedText {
  text: string;
  /** The offset in the original text of the character at `offset` in `text` (or of the end). */
  toSource(offset: number): number;
}

/** The note's body as the editor parses it. */
export function markdownIn(body: string): string {
  return markdownInMapped(body).text;
}

const STANDIN_OR_WIKILINK = new RegExp(
  `${CHECK_MARK}|${LABELLED_WIKILINK.source}|${PLAIN_WIKILINK.source}`,
  "g",
);
const CHECK_MARKS = new RegExp(CHECK_MARK, "g");
const standIn = (s: string) => s.split(CHECK_MARK).join(CHECK_MARK_STANDIN);

/**
 * The note's body as the editor parses it, with its offsets. A replaced stretch
 * (a wikilink, a check mark) maps as a whole: an offset inside it stands for its start.
 */
export function markdownInMapped(body: string): MappedText {
  // Replaced stretches in order: [start in the new text, end in it, new length minus old length up to its end].
  const replaced: [number, number, number][] = [];
  const out: string[] = [];
  let length = 0;
  let shift = 0;
  const emit = (piece: string, originalLength: number) => {
    out.push(piece);
    length += piece.length;
    if (piece.length === originalLength) return;
    shift += piece.length - originalLength;
    replaced.push([length - piece.length, length, shift]);
  };
  forEachPiece(body, (piece, code) => {
    const pattern = code ? CHECK_MARKS : STANDIN_OR_WIKILINK;
    let last = 0;
    pattern.lastIndex = 0;
    for (let m = pattern.exec(piece); m; m = pattern.exec(piece)) {
      if (m.index > last) emit(piece.slice(last, m.index), m.index - last);
      const link =
        m[1] !== undefined
          ? wikilinkAsLink(m[1], m[2])
          : m[3] !== undefined
            ? wikilinkAsLink(m[3], m[3])
            : "";
      emit(link ? standIn(link) : CHECK_MARK_STANDIN, m[0].length);
      last = m.index + m[0].length;
    }
    if (last < piece.length) emit(piece.slice(last), piece.length - last);
  });
  return {
    text: out.join(""),
    toSource(offset) {
      // The first replaced stretch that ends after the offset.
      let lo = 0;
      let hi = replaced.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (replaced[mid][1] <= offset) lo = mid + 1;
        else hi = mid;
      }
      const before = lo > 0 ? replaced[lo - 1][2] : 0;
      const inside =
        replaced[lo] && replaced[lo][0] < offset ? replaced[lo][0] : offset;
      return inside - before;
    },
  };
}

// A hard break as the serialiser writes it: a backslash that is not itself
// escaped, directly before a line end; with the start of the line after it.
const HARD_BREAK = /(?<!\\)((?:\\\\)*)\\\n/g;
// Only marks that then start a list, quote or heading lose their escape: a bare
// "-" or "---" under a line of text would turn that line into a heading.
const HARD_BREAK_LINE_START =
  /(?<!\\)((?:\\\\)*)\\\n([ \t]*)(?:\\([-+*](?=[ \t])|>|#(?=#*(?:[ \t]|$)))|(\d+)\\\.(?=[ \t]|$))?/gm;
const LINK = /\[((?:[^\]\\\n]|\\.)*)\]\(((?:[^()\\\n]|\\.)*)\)/g;
const TIGHT_DASH_LIST = /^([ \t]*- .*)\n(?:[ \t]*\n)+(?=[ \t]*- )/gm;
const ESCAPED_WIKILINK = /\\\[\\\[([^\\\]\n]+)(?:\\\]\\\]|\]\])/g;
const WIKILINK_AS_LINK =
  /\[((?:[^\]\\\n]|\\.)*)\]\((?:<wikilink:\/\/((?:[^>\\\n]|\\.)*)>|wikilink:\/\/((?:[^()\s\\]|\\.)*))\)/g;

const unescape = (s: string) => s.replace(/\\([!-/:-@[-`{-~])/g, "$1");

function cleanPiece(
  piece: string,
  enterMode: EnterMode,
  tightLists: boolean,
): string {
  let t =
    enterMode === "normal"
      ? piece.replace(
          HARD_BREAK_LINE_START,
          (_m, pairs: string, indent: string, mark?: string, digits?: string) =>
            `${pairs}\n${indent}${mark ?? ""}${digits !== undefined ? `${digits}.` : ""}`,
        )
      : piece.replace(HARD_BREAK, "$1\n");
  t = t.replace(
    LINK,
    (_m, text: string, dest: string) =>
      `[${text.split("\\_").join("_")}](${dest.split("\\_").join("_")})`,
  );
  if (tightLists) t = t.replace(TIGHT_DASH_LIST, "$1\n");
  t = t.replace(ESCAPED_WIKILINK, "[[$1]]");
  return t.replace(
    WIKILINK_AS_LINK,
    (_m, rawText: string, angled?: string, bare?: string) => {
      const target = unescape(angled ?? bare ?? "");
      const text = unescape(rawText);
      return text === target ? `[[${target}]]` : `[[${target}|${text}]]`;
    },
  );
}

/**
 * The serialiser's output as it is written to the note. `tightLists` writes dash
 * lists tight: for the editor's own lists, not for those the author spaced out.
 */
export function markdownOut(
  markdown: string,
  enterMode: EnterMode,
  tightLists = true,
): string {
  return mapOutsideCode(markdown, (piece) =>
    cleanPiece(piece, enterMode, tightLists),
  )
    .split(CHECK_MARK_STANDIN)
    .join(CHECK_MARK)
    .split(BACKSLASH_BREAK)
    .join("\\");
}
