// Carries an edit of one block over to the block's text as the author wrote it.
// The editor writes a block in its own style; the author's text may differ from
// that in escapes, entities, spacing, bullets and link forms. The author's text is
// lined up with the editor's writing of the block as it was opened (a character
// diff), and the part the edit changed in the editor's writing is replaced in the
// author's text, which keeps every byte the edit did not reach.

import { commonPrefix, commonSuffix, equalRuns } from "../changedRuns";

/** One stretch of the line-up: equal in both texts, or differing. */
interface Stretch {
  equal: boolean;
  /** Start and length in the author's text. */
  src: number;
  srcLength: number;
  /** Start and length in the editor's writing. */
  old: number;
  oldLength: number;
}

export type Alignment = Stretch[];

/** Beyond this many differing characters the texts are not lined up (the edit is written in the editor's style). */
const MOST_DIFFERENCES = 1000;

/** The most characters an edit may keep of a text while replacing more than half of it, and still count as new text. */
const FEWEST_KEPT = 8;

/**
 * Whether the change from `old` to `next` replaces more than half of `old` and
 * keeps fewer than a few characters of it at its ends: `next` is new text, which
 * shares those characters with `old` by chance.
 */
export function keepsLittle(old: string, next: string): boolean {
  const head = commonPrefix(old, next);
  const kept = head + commonSuffix(old, next, head);
  return kept < FEWEST_KEPT && old.length - kept > old.length / 2;
}

/** Stretches of a line-up, built in order. */
class Stretches {
  readonly out: Alignment = [];
  private s = 0;
  private o = 0;

  push(equal: boolean, srcLength: number, oldLength: number): void {
    if (srcLength === 0 && oldLength === 0) return;
    const last = this.out[this.out.length - 1];
    if (last && last.equal === equal) {
      last.srcLength += srcLength;
      last.oldLength += oldLength;
    } else
      this.out.push({ equal, src: this.s, srcLength, old: this.o, oldLength });
    this.s += srcLength;
    this.o += oldLength;
  }

  /** Lines up `src` with `old` from where the stretches so far end; false when they differ too much. */
  lineUp(src: string, old: string): boolean {
    const head = commonPrefix(src, old);
    const tail = commonSuffix(src, old, head);
    const a = src.slice(head, src.length - tail);
    const b = old.slice(head, old.length - tail);
    const middle = equalRuns(
      a.length,
      b.length,
      (i, j) => a.charCodeAt(i) === b.charCodeAt(j),
      MOST_DIFFERENCES,
    );
    if (!middle) return false;
    const runs: [number, number, number][] = [
      [0, 0, head],
      ...middle.map(
        ([as, bs, length]) =>
          [head + as, head + bs, length] as [number, number, number],
      ),
      [src.length - tail, old.length - tail, tail],
    ];
    slideOneSided(runs, src, old);
    // Where the stretches pushed so far end, in this pair of texts.
    let s = 0;
    let o = 0;
    for (const [as, bs, length] of runs) {
      this.push(false, as - s, bs - o);
      this.push(true, length, length);
      s = as + length;
      o = bs + length;
    }
    return true;
  }
}

/**
 * Moves each stretch that only one of the texts has (between equal runs `runs`,
 * [start in `a`, start in `b`, length]) as far on as the text after it allows: a
 * run of spaces the author padded a table cell with then stands after the single
 * space the editor writes, so text typed at the end of the cell goes before it.
 */
function slideOneSided(
  runs: [number, number, number][],
  a: string,
  b: string,
): void {
  for (let k = 1; k < runs.length; k += 1) {
    const before = runs[k - 1];
    const run = runs[k];
    const gapA = run[0] - (before[0] + before[2]);
    const gapB = run[1] - (before[1] + before[2]);
    if (gapA > 0 === gapB > 0) continue;
    const [text, gapStart, runStart] =
      gapA > 0
        ? [a, before[0] + before[2], run[0]]
        : [b, before[1] + before[2], run[1]];
    for (
      let k2 = 0;
      run[2] > 0 && text[gapStart + k2] === text[runStart + k2];
      k2 += 1
    ) {
      before[2] += 1;
      run[0] += 1;
      run[1] += 1;
      run[2] -= 1;
    }
  }
}

/**
 * Lines up the author's text of a block with the editor's writing of it, or null
 * when they differ too much. Texts that differ in too many places as a whole but
 * have as many lines (a table whose author lined up its columns) are lined up a
 * line with the line of the same place.
 */
export function align(src: string, old: string): Alignment | null {
  const whole = new Stretches();
  if (whole.lineUp(src, old)) return whole.out;
  const srcLines = src.split("\n");
  const oldLines = old.split("\n");
  if (srcLines.length !== oldLines.length) return null;
  const byLine = new Stretches();
  for (let i = 0; i < srcLines.length; i += 1) {
    if (i > 0) byLine.push(true, 1, 1);
    if (!byLine.lineUp(srcLines[i], oldLines[i])) return null;
  }
  return byLine.out;
}

const WORD_CHARACTER = /[\p{L}\p{N}]/u;
const PLAIN_WORD = /^[\p{L}\p{N}'’-]+$/u;

/**
 * The author's text with letters typed into a plain word carried over, or null
 * when the change is anything else. Letters and digits put between letters or
 * digits (or after them at the end) that stay one word free of punctuation cannot
 * change how the rest reads, so this needs no reading of the result to trust it.
 */
export function plainTyping(
  src: string,
  old: string,
  next: string,
  alignment: Alignment,
): string | null {
  if (next.length <= old.length) return null;
  const at = commonPrefix(old, next);
  const typed = next.slice(at, at + next.length - old.length);
  if (
    next.slice(at + typed.length) !== old.slice(at) ||
    !PLAIN_WORD.test(typed) ||
    /['’-]/.test(typed)
  )
    return null;
  // Where `at` falls in the author's text: inside an equal stretch, or at the very end of one that ends both texts.
  const s = alignment.find(
    (x) =>
      x.equal &&
      x.old < at &&
      (at < x.old + x.oldLength ||
        (at === old.length && x.old + x.oldLength === at)),
  );
  if (!s || (at === old.length && s.src + s.srcLength !== src.length))
    return null;
  const srcAt = s.src + (at - s.old);
  if (
    !WORD_CHARACTER.test(src[srcAt - 1]) ||
    (srcAt < src.length && !WORD_CHARACTER.test(src[srcAt]))
  )
    return null;
  let start = srcAt;
  while (start > 0 && !/\s/.test(src[start - 1])) start -= 1;
  let end = srcAt;
  while (end < src.length && !/\s/.test(src[end])) end += 1;
  if (!PLAIN_WORD.test(src.slice(start, end))) return null;
  return src.slice(0, srcAt) + typed + src.slice(srcAt);
}

/**
 * The author's text with the change from `old` to `next` carried over. A change
 * that starts or ends inside a differing stretch takes that whole stretch in, in
 * the editor's writing; text only the author has at the point of an insertion
 * stays before it (`before`) or after it. `widen` takes that many more differing
 * stretches before the change in, in the editor's writing, for a change that the
 * author's spelling next to it would read otherwise (a letter typed after a bare
 * web address would join it).
 */
export function carryOver(
  src: string,
  old: string,
  next: string,
  alignment: Alignment,
  before = true,
  widen = 0,
): string {
  let a = commonPrefix(old, next);
  const tail = commonSuffix(old, next, a);
  let b = old.length - tail;
  let newEnd = next.length - tail;
  // Text put in inside or at the end of a stretch only the editor's writing has
  // (the pipe it ends a row with, its space before it) moves to the stretch's
  // start where the same text can stand there, so that the author's text keeps
  // going without the stretch.
  if (a === b) {
    const inside = alignment.find(
      (s) =>
        !s.equal && s.srcLength === 0 && s.old < a && a <= s.old + s.oldLength,
    );
    let k = 0;
    while (
      inside &&
      a - k > inside.old &&
      old[a - k - 1] === next[newEnd - k - 1]
    )
      k += 1;
    if (inside && a - k === inside.old) {
      a -= k;
      b -= k;
      newEnd -= k;
    }
  }
  // Before the change: every stretch that ends by `a`, and the part of one that straddles it.
  let i = 0;
  let srcStart = 0;
  const onlyAuthors = (s: Stretch) => s.oldLength === 0 && s.old === a;
  while (
    i < alignment.length &&
    alignment[i].old + alignment[i].oldLength <= a &&
    (before || !onlyAuthors(alignment[i]))
  ) {
    srcStart = alignment[i].src + alignment[i].srcLength;
    i += 1;
  }
  const straddled = alignment[i];
  if (straddled && straddled.old < a) {
    if (straddled.equal) srcStart = straddled.src + (a - straddled.old);
    else {
      srcStart = straddled.src;
      a = straddled.old;
    }
  }
  for (let k = i - 1; widen > 0 && k >= 0; k -= 1) {
    if (alignment[k].equal) continue;
    widen -= 1;
    a = alignment[k].old;
    srcStart = alignment[k].src;
  }
  // After it: every stretch from `b` on that the start did not take, and the part of one that straddles `b`.
  let j = alignment.length - 1;
  let srcEnd = src.length;
  while (j >= i && alignment[j].old >= b) {
    srcEnd = alignment[j].src;
    j -= 1;
  }
  const last = alignment[j];
  if (j >= 0 && last.old < b && b < last.old + last.oldLength) {
    if (last.equal) srcEnd = last.src + (b - last.old);
    else {
      newEnd += last.old + last.oldLength - b;
      srcEnd = last.src + last.srcLength;
      b = last.old + last.oldLength;
    }
  }
  return (
    src.slice(0, srcStart) +
    next.slice(a, newEnd) +
    src.slice(Math.max(srcEnd, srcStart))
  );
}

/** A table row's cells as written, between the pipes at its ends (when it has them). */
interface Row {
  lead: string;
  cells: string[];
  trail: string;
}

/** The cells of a line that reads as a table row (pipes not escaped nor in code split it), or null. */
function rowOf(line: string): Row | null {
  const pipes: number[] = [];
  for (let i = 0; i < line.length; i += 1) {
    const c = line[i];
    if (c === "\\") i += 1;
    else if (c === "`") {
      let run = 1;
      while (line[i + run] === "`") run += 1;
      const close = line.indexOf("`".repeat(run), i + run);
      i = close < 0 ? i + run - 1 : close + run - 1;
    } else if (c === "|") pipes.push(i);
  }
  if (pipes.length === 0) return null;
  const first = pipes[0];
  const last = pipes[pipes.length - 1];
  const opens = line.slice(0, first).trim() === "";
  const closes = line.slice(last + 1).trim() === "" && (!opens || last > first);
  const bounds = [
    opens ? first : -1,
    ...pipes.slice(opens ? 1 : 0, closes ? -1 : undefined),
    closes ? last : line.length,
  ];
  return {
    lead: opens ? line.slice(0, first + 1) : "",
    cells: bounds.slice(1).map((end, k) => line.slice(bounds[k] + 1, end)),
    trail: closes ? line.slice(last) : "",
  };
}

/**
 * The author's line `src` with the edit (from `old` to `next`) in the editor's
 * writing: the cells it changed, when the three are rows of as many cells, inside
 * the author's spacing; else the whole line, with the author's indent for the
 * editor's.
 */
function carryLine(src: string, old: string, next: string): string {
  const cells = carryCells(src, old, next);
  if (cells !== null) return cells;
  const indent = (line: string) => /^[ \t]*/.exec(line)![0];
  return next.startsWith(indent(old))
    ? indent(src) + next.slice(indent(old).length)
    : next;
}

function carryCells(src: string, old: string, next: string): string | null {
  const [s, o, n] = [rowOf(src), rowOf(old), rowOf(next)];
  if (
    !s ||
    !o ||
    !n ||
    s.cells.length !== o.cells.length ||
    o.cells.length !== n.cells.length
  )
    return null;
  const cells = s.cells.map((cell, k) => {
    const now = n.cells[k].trim();
    if (o.cells[k].trim() === now) return cell;
    const [, before, after] = /^(\s*)[\s\S]*?(\s*)$/.exec(cell)!;
    return `${before}${now}${after}`;
  });
  return s.lead + cells.join("|") + s.trail;
}

/**
 * The author's text with the lines the edit changed written as the editor writes
 * them, for texts whose lines stand for each other's (as many in the author's text
 * as in the editor's writing): first keeping what `carryLine` keeps of each, then
 * with the changed lines whole. Empty when the lines do not stand for each other.
 */
export function carryLines(src: string, old: string, next: string): string[] {
  const srcLines = src.split("\n");
  const oldLines = old.split("\n");
  const nextLines = next.split("\n");
  if (srcLines.length !== oldLines.length) return [];
  let head = 0;
  while (
    head < oldLines.length &&
    head < nextLines.length &&
    oldLines[head] === nextLines[head]
  )
    head += 1;
  let tail = 0;
  while (
    tail < oldLines.length - head &&
    tail < nextLines.length - head &&
    oldLines[oldLines.length - 1 - tail] ===
      nextLines[nextLines.length - 1 - tail]
  )
    tail += 1;
  const changed = nextLines.slice(head, nextLines.length - tail);
  const around = (middle: string[]) =>
    [
      ...srcLines.slice(0, head),
      ...middle,
      ...srcLines.slice(srcLines.length - tail),
    ].join("\n");
  const whole = around(changed);
  if (changed.length !== oldLines.length - head - tail) return [whole];
  const byLine = around(
    changed.map((line, k) =>
      carryLine(srcLines[head + k], oldLines[head + k], line),
    ),
  );
  return byLine === whole ? [whole] : [byLine, whole];
}
