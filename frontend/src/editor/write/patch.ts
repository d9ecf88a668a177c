// Carries an edit of one block over to the block's text as the author wrote it.
// The editor writes a block in its own style; the author's text may differ from
// that in escapes, entities, spacing, bullets and link forms. The author's text is
// lined up with the editor's writing of the block as it was opened (a character
// diff), and the part the edit changed in the editor's writing is replaced in the
// author's text, which keeps every byte the edit did not reach.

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

function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i += 1;
  return i;
}

function commonSuffix(a: string, b: string, limit: number): number {
  const n = Math.min(a.length, b.length) - limit;
  let i = 0;
  while (
    i < n &&
    a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)
  )
    i += 1;
  return i;
}

/**
 * The shortest edit script between `a` and `b` (Myers), as pairs of equal runs:
 * [aStart, bStart, length] in order, or null past `maxD` differences.
 */
function equalRuns(
  a: string,
  b: string,
  maxD: number,
): [number, number, number][] | null {
  const n = a.length;
  const m = b.length;
  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= Math.min(max, maxD); d += 1) {
    trace.push(v.slice(offset - d - 1, offset + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1])
          ? v[offset + k + 1]
          : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a.charCodeAt(x) === b.charCodeAt(y)) {
        x += 1;
        y += 1;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    if (found >= 0) break;
  }
  if (found < 0) return null;
  // Walk back through the saved diagonals; each snapshot of step d holds k in -d-1..d+1.
  const runs: [number, number, number][] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d -= 1) {
    const snap = trace[d];
    const at = (k: number) => snap[k + d + 1];
    const k = x - y;
    const prevK =
      k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    const startX = prevK === k + 1 ? prevX : prevX + 1;
    const startY = startX - k;
    if (x > startX) runs.push([startX, startY, x - startX]);
    x = prevX;
    y = prevY;
  }
  if (x > 0) runs.push([0, 0, x]);
  return runs.reverse();
}

/** Lines up the author's text of a block with the editor's writing of it, or null when they differ too much. */
export function align(src: string, old: string): Alignment | null {
  const head = commonPrefix(src, old);
  const tail = commonSuffix(src, old, head);
  const a = src.slice(head, src.length - tail);
  const b = old.slice(head, old.length - tail);
  const runs = equalRuns(a, b, MOST_DIFFERENCES);
  if (!runs) return null;
  const out: Alignment = [];
  let s = 0;
  let o = 0;
  const push = (equal: boolean, srcLength: number, oldLength: number) => {
    if (srcLength === 0 && oldLength === 0) return;
    const last = out[out.length - 1];
    if (last && last.equal === equal) {
      last.srcLength += srcLength;
      last.oldLength += oldLength;
    } else out.push({ equal, src: s, srcLength, old: o, oldLength });
    s += srcLength;
    o += oldLength;
  };
  push(true, head, head);
  for (const [as, bs, length] of runs) {
    push(false, head + as - s, head + bs - o);
    push(true, length, length);
  }
  push(false, src.length - tail - s, old.length - tail - o);
  push(true, tail, tail);
  return out;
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
