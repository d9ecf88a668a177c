// Two changes of one note made apart, put together: the note as both sides
// last knew it (the base), the tab's text and the disk's. Where the two changed
// other lines, both changes are kept; where they changed the same lines (or put
// different lines at the same place), there is no telling which is meant.

import { changedRuns, linesOf, type Run } from "../editor/changedRuns";

/** One side's change: base lines `from..to` became `lines`. */
interface Change {
  from: number;
  to: number;
  lines: string[];
}

function changesFrom(base: string[], next: string[]): Change[] {
  return changedRuns(
    base.length,
    next.length,
    (i, j) => base[i] === next[j],
  ).map((run: Run) => ({
    from: run.aFrom,
    to: run.aTo,
    lines: next.slice(run.bFrom, run.bTo),
  }));
}

const sameChange = (a: Change, b: Change) =>
  a.from === b.from &&
  a.to === b.to &&
  a.lines.length === b.lines.length &&
  a.lines.every((line, i) => line === b.lines[i]);

/**
 * Whether the two changes touch the same base lines: their stretches overlap,
 * or both put lines at the same place, or one puts lines inside what the other
 * replaced.
 */
function clash(a: Change, b: Change): boolean {
  if (a.from === a.to && b.from === b.to) return a.from === b.from;
  if (a.from === a.to) return b.from < a.from && a.from < b.to;
  if (b.from === b.to) return a.from < b.from && b.from < a.to;
  return a.from < b.to && b.from < a.to;
}

/**
 * `mine` and `theirs` (each a change of `base`) put together, or null where
 * both changed the same lines differently.
 */
export function mergeTexts(
  base: string,
  mine: string,
  theirs: string,
): string | null {
  if (mine === theirs || theirs === base) return mine;
  if (mine === base) return theirs;
  // A last line without its break would join the line put after it.
  const end = (text: string) =>
    text === "" || text.endsWith("\n") ? "" : "\n";
  const lines = linesOf(base + end(base));
  const ours = changesFrom(lines, linesOf(mine + end(mine)));
  const other = changesFrom(lines, linesOf(theirs + end(theirs)));
  const all: Change[] = [];
  for (const change of other) {
    const against = ours.filter((o) => clash(o, change));
    if (against.some((o) => !sameChange(o, change))) return null;
    if (against.length === 0) all.push(change);
  }
  all.push(...ours);
  // In the base's order; lines put at the same place as a replaced stretch begins go first.
  all.sort((a, b) => a.from - b.from || a.to - a.from - (b.to - b.from));
  let out = "";
  let at = 0;
  for (const change of all) {
    out += lines.slice(at, change.from).join("") + change.lines.join("");
    at = change.to;
  }
  out += lines.slice(at).join("");
  // The break added above goes again when neither side ended in one.
  return end(mine) && end(theirs) ? out.slice(0, -1) : out;
}
