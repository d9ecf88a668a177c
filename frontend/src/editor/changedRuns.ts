// Where a new version of a sequence (a note's lines, an editor's blocks, a
// block's characters) differs from the old one. An outside change that touched
// two places is put in as those two places, so what lies between them (the
// caret's line, say) is left standing.

/** Items `aFrom..aTo` of the old sequence became items `bFrom..bTo` of the new one. */
export interface Run {
  aFrom: number;
  aTo: number;
  bFrom: number;
  bTo: number;
}

/** Old index and new index of an item that stayed. */
export type Pair = readonly [number, number];

/** Beyond this many items added or removed the differences are taken as one run. */
const MOST_EDITS = 256;

/** The lines of `text`, each with its line break: joined, they are `text`. */
export const linesOf = (text: string): string[] =>
  text.match(/[^\n]*\n|[^\n]+$/g) ?? [];

/** How many characters `a` and `b` start with alike. */
export function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i += 1;
  return i;
}

/** How many characters `a` and `b` end with alike, past the first `limit` of either. */
export function commonSuffix(a: string, b: string, limit: number): number {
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
 * The shortest edit script between an old sequence of `n` items and a new one
 * of `m` (Myers), `same(i, j)` telling whether old item i equals new item j: as
 * the runs of equal items, [old start, new start, length] in order, or null
 * past `maxD` items added or removed.
 */
export function equalRuns(
  n: number,
  m: number,
  same: (i: number, j: number) => boolean,
  maxD: number,
): [number, number, number][] | null {
  const limit = Math.min(n + m, maxD);
  const offset = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= limit; d += 1) {
    trace.push(v.slice(offset - d - 1, offset + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x =
        k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1])
          ? v[offset + k + 1]
          : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && same(x, y)) {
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

/**
 * The items that stayed, in order: as many as possible. When the two differ
 * by more than `most` items, only those before the first difference and after
 * the last.
 */
export function stayed(
  aLength: number,
  bLength: number,
  same: (i: number, j: number) => boolean,
  most = MOST_EDITS,
): Pair[] {
  let head = 0;
  while (head < aLength && head < bLength && same(head, head)) head += 1;
  let tail = 0;
  while (
    tail < aLength - head &&
    tail < bLength - head &&
    same(aLength - 1 - tail, bLength - 1 - tail)
  )
    tail += 1;
  const all: Pair[] = [];
  for (let i = 0; i < head; i += 1) all.push([i, i]);
  const middle = equalRuns(
    aLength - head - tail,
    bLength - head - tail,
    (i, j) => same(head + i, head + j),
    most,
  );
  for (const [i, j, length] of middle ?? [])
    for (let l = 0; l < length; l += 1) all.push([head + i + l, head + j + l]);
  for (let i = tail; i > 0; i -= 1) all.push([aLength - i, bLength - i]);
  return all;
}

/**
 * The runs between the items that stayed (both indexes rising) of an old
 * sequence of `aLength` items and a new one of `bLength`.
 */
export function runsBetween(
  kept: readonly Pair[],
  aLength: number,
  bLength: number,
): Run[] {
  const runs: Run[] = [];
  let a = 0;
  let b = 0;
  for (const [i, j] of [...kept, [aLength, bLength] as const]) {
    if (i > a || j > b) runs.push({ aFrom: a, aTo: i, bFrom: b, bTo: j });
    a = i + 1;
    b = j + 1;
  }
  return runs;
}

/**
 * The runs in which the new sequence (`bLength` items) differs from the old one
 * (`aLength` items), `same(i, j)` telling whether old item i equals new item j:
 * as few items changed as possible, in order (see `stayed`).
 */
export function changedRuns(
  aLength: number,
  bLength: number,
  same: (i: number, j: number) => boolean,
  most = MOST_EDITS,
): Run[] {
  return runsBetween(stayed(aLength, bLength, same, most), aLength, bLength);
}
