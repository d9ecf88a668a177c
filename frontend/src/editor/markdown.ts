// The conversions between a note's text and the text the editor parses and
// serialises: front matter and line ends kept aside, wikilinks turned into links
// with a "wikilink://" address and back, and the clean-up of the serialiser's
// output. Code spans and code blocks pass through untouched.

export type EnterMode = "paragraph" | "normal";

export const WIKILINK_SCHEME = "wikilink://";
const CHECK_MARK = "✔";
const CHECK_MARK_STANDIN = "{{u2714}}";
/**
 * Written by the serialiser before the line end of a hard break that is to stay a
 * backslash, which the clean-up would take for one of its own and remove.
 */
export const BACKSLASH_BREAK = "\uE000";
// The note's own text may hold the stand-ins. On the way in a U+E000 is doubled
// and a "{{u2714}}" gets one more word joiner (U+2060, which shows as nothing)
// after its "{{"; on the way out each of them loses that again, so that only the
// editor's own stand-ins become a check mark or a backslash.
const WORD_JOINER = "\u2060";
const STANDINS = /✔|\uE000|\{\{\u2060*u2714\}\}/g;
const standIn = (text: string) =>
  text.replace(STANDINS, (m) =>
    m === CHECK_MARK
      ? CHECK_MARK_STANDIN
      : m === BACKSLASH_BREAK
        ? BACKSLASH_BREAK + BACKSLASH_BREAK
        : `{{${WORD_JOINER}${m.slice(2)}`,
  );
const STANDINS_OUT = /\uE000([\uE000\n])|\{\{(\u2060*)u2714\}\}/g;
const fromStandIns = (text: string) =>
  text.replace(STANDINS_OUT, (_m, after?: string, joiners?: string) =>
    after !== undefined
      ? after === "\n"
        ? "\\\n"
        : BACKSLASH_BREAK
      : joiners
        ? `{{${joiners.slice(1)}u2714}}`
        : CHECK_MARK,
  );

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

/** How many of the rising numbers `sorted` are below `at`. */
export function countBelow(sorted: readonly number[], at: number): number {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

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
  const before = (offset: number) => countBelow(crlfAt, offset);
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
const QUOTE_MARKS = /^(?: {0,3}>[ \t]?)*/;
const LIST_ITEM = /^([-+*]|\d{1,9}[.)])(?:([ \t]+)(.)|[ \t]*$)/;
const ENDS_PARAGRAPH =
  /^(?:#{1,6}(?:[ \t]|$)|(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,}|=+[ \t]*)$)/;

/** The column a run of spaces and tabs at the start of a line ends at (tab stops every four). */
function indentOf(line: string, from = 0): { column: number; length: number } {
  let column = from;
  let i = 0;
  for (; line[i] === " " || line[i] === "\t"; i += 1)
    column = line[i] === "\t" ? column + 4 - (column % 4) : column + 1;
  return { column, length: i };
}

/**
 * Where indented code blocks start, read a line at a time: a line indented four
 * columns past the text of the list item it is in (or past the margin), where no
 * paragraph goes on. Quotes are read by their marks alone.
 */
class IndentedCode {
  /** The text column of each list item open around the line. */
  private items: number[] = [];
  private paragraph = false;
  private quotes = 0;
  /** The column a code block that started goes on from, and its quote marks. */
  private code = { column: 0, quotes: 0 };

  /** Reads a line (without its line end); answers whether an indented code block starts with it. */
  starts(line: string): boolean {
    const marks = QUOTE_MARKS.exec(line)![0];
    const quotes = marks.split(">").length - 1;
    const rest = line.slice(marks.length);
    const { column, length } = indentOf(rest);
    if (length === rest.length) {
      this.paragraph = false;
      return false;
    }
    if (quotes !== this.quotes) {
      // A line without the marks of the quote its paragraph is in goes on with it.
      if (quotes < this.quotes && this.paragraph) return false;
      this.quotes = quotes;
      this.items = [];
      this.paragraph = false;
    }
    const content = rest.slice(length);
    // A rule ("* * *") before a list item that starts the same way.
    const ends = ENDS_PARAGRAPH.test(content);
    const item =
      !ends && column < (this.items.at(-1) ?? 0) + 4 && LIST_ITEM.exec(content);
    const startsBlock = Boolean(item) || ends;
    while (
      this.items.length &&
      column < this.items.at(-1)! &&
      (!this.paragraph || startsBlock)
    )
      this.items.pop();
    const margin = this.items.at(-1) ?? 0;
    if (column >= margin + 4) {
      if (this.paragraph) return false;
      this.code = { column: margin + 4, quotes };
      return true;
    }
    if (item) {
      const marker = column + item[1].length;
      const gap = item[2] ? indentOf(item[2], marker).column - marker : 0;
      this.items.push(marker + (gap >= 1 && gap <= 4 ? gap : 1));
      this.paragraph = item[3] !== undefined;
    } else this.paragraph = !ends;
    return false;
  }

  /** Whether a line that is not blank goes on with the code block that started last. */
  goesOn(line: string): boolean {
    const marks = QUOTE_MARKS.exec(line)![0];
    return (
      marks.split(">").length - 1 === this.code.quotes &&
      indentOf(line.slice(marks.length)).column >= this.code.column
    );
  }

  /** After a block of code, no paragraph goes on. */
  closed(): void {
    this.paragraph = false;
  }
}

/** Walks a text in order as pieces outside code and pieces of code (fenced and indented blocks, code spans). */
function forEachPiece(
  text: string,
  visit: (piece: string, code: boolean) => void,
): void {
  let plainStart = 0;
  let pos = 0;
  const flushPlain = (end: number) => {
    if (end > plainStart) forEachSpanPiece(text.slice(plainStart, end), visit);
  };
  const indented = new IndentedCode();
  const lineAt = (at: number) => {
    const lineEnd = text.indexOf("\n", at);
    return lineEnd < 0
      ? { line: text.slice(at), next: text.length }
      : { line: text.slice(at, lineEnd), next: lineEnd + 1 };
  };
  while (pos < text.length) {
    const { line, next } = lineAt(pos);
    if (indented.starts(line)) {
      // The block goes on through lines indented as far, and the blank lines between them.
      let end = next;
      for (let at = next; at < text.length;) {
        const after = lineAt(at);
        if (after.line.trim() !== "") {
          if (!indented.goesOn(after.line)) break;
          end = after.next;
        }
        at = after.next;
      }
      flushPlain(pos);
      visit(text.slice(pos, end), true);
      indented.closed();
      pos = plainStart = end;
      continue;
    }
    const open = FENCE_OPEN.exec(line);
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
    indented.closed();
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
  `${STANDINS.source}|${LABELLED_WIKILINK.source}|${PLAIN_WIKILINK.source}`,
  "g",
);
// Searched with `exec` while `standIn` replaces with its own.
const STANDINS_IN_CODE = new RegExp(STANDINS.source, "g");

/**
 * The note's body as the editor parses it, with what was replaced: three numbers
 * for each replaced stretch, in order (its start and end in the new text, and
 * the new length minus the old up to its end), for `sourceOffsets`.
 */
export function convertIn(body: string): { text: string; replaced: number[] } {
  const replaced: number[] = [];
  const out: string[] = [];
  let length = 0;
  let shift = 0;
  const emit = (piece: string, originalLength: number) => {
    out.push(piece);
    length += piece.length;
    if (piece.length === originalLength) return;
    shift += piece.length - originalLength;
    replaced.push(length - piece.length, length, shift);
  };
  forEachPiece(body, (piece, code) => {
    const pattern = code ? STANDINS_IN_CODE : STANDIN_OR_WIKILINK;
    let last = 0;
    pattern.lastIndex = 0;
    for (let m = pattern.exec(piece); m; m = pattern.exec(piece)) {
      if (m.index > last) emit(piece.slice(last, m.index), m.index - last);
      const link =
        m[1] !== undefined
          ? wikilinkAsLink(m[1], m[2])
          : m[3] !== undefined
            ? wikilinkAsLink(m[3], m[3])
            : m[0];
      emit(standIn(link), m[0].length);
      last = m.index + m[0].length;
    }
    if (last < piece.length) emit(piece.slice(last), piece.length - last);
  });
  return { text: out.join(""), replaced };
}

/**
 * The way back from offsets of a converted text to those of the text it came
 * from, given its replaced stretches (`convertIn`). A replaced stretch maps as a
 * whole: an offset inside it stands for its start.
 */
export function sourceOffsets(replaced: number[]): (offset: number) => number {
  const stretches = replaced.length / 3;
  return (offset) => {
    // The first replaced stretch that ends after the offset.
    let lo = 0;
    let hi = stretches;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (replaced[mid * 3 + 1] <= offset) lo = mid + 1;
      else hi = mid;
    }
    const before = lo > 0 ? replaced[lo * 3 - 1] : 0;
    const inside =
      lo < stretches && replaced[lo * 3] < offset ? replaced[lo * 3] : offset;
    return inside - before;
  };
}

/** The note's body as the editor parses it, with its offsets (see `convertIn`). */
export function markdownInMapped(body: string): MappedText {
  const { text, replaced } = convertIn(body);
  return { text, toSource: sourceOffsets(replaced) };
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
  return fromStandIns(
    mapOutsideCode(markdown, (piece) =>
      cleanPiece(piece, enterMode, tightLists),
    ),
  );
}
