import { describe, expect, it } from "vitest";
import { changedRuns, type Run } from "../src/editor/changedRuns";

/** The runs between two strings, a character an item. */
const runs = (a: string, b: string, most?: number) =>
  changedRuns(a.length, b.length, (i, j) => a[i] === b[j], most);

/** `a` with each run replaced by its new items: `b` again when the runs are right. */
function apply(a: string, b: string, found: Run[]): string {
  let out = "";
  let at = 0;
  for (const run of found) {
    out += a.slice(at, run.aFrom) + b.slice(run.bFrom, run.bTo);
    at = run.aTo;
  }
  return out + a.slice(at);
}

describe("the runs in which a new version differs", () => {
  it.each([
    ["nothing changed", "abc", "abc", []],
    ["both empty", "", "", []],
    ["all new", "", "ab", [{ aFrom: 0, aTo: 0, bFrom: 0, bTo: 2 }]],
    ["all gone", "abc", "", [{ aFrom: 0, aTo: 3, bFrom: 0, bTo: 0 }]],
    ["one added", "ac", "abc", [{ aFrom: 1, aTo: 1, bFrom: 1, bTo: 2 }]],
    // The caret's part between two changes stays standing.
    [
      "two changes around a part that stayed",
      "aXbcdYe",
      "aZZbcde",
      [
        { aFrom: 1, aTo: 2, bFrom: 1, bTo: 3 },
        { aFrom: 5, aTo: 6, bFrom: 6, bTo: 6 },
      ],
    ],
    [
      "a moved item: the longer part stays",
      "abcd",
      "dabc",
      [
        { aFrom: 0, aTo: 0, bFrom: 0, bTo: 1 },
        { aFrom: 3, aTo: 4, bFrom: 4, bTo: 4 },
      ],
    ],
  ])("%s", (_case, a, b, expected) => {
    const found = runs(a, b);
    expect(found).toEqual(expected);
    expect(apply(a, b, found)).toBe(b);
  });

  it("takes everything between the first and the last difference as one run past its limit", () => {
    const found = runs("aXbYc", "aZbWc", 1);
    expect(found).toEqual([{ aFrom: 1, aTo: 4, bFrom: 1, bTo: 4 }]);
    expect(runs("aXbYc", "aZbWc")).toHaveLength(2);
  });

  it("gives runs that make the new version, for random edits of a long sequence", () => {
    let s = 7;
    const next = () => {
      s = (s * 1103515245 + 12345) % 2147483648;
      return s / 2147483648;
    };
    for (let round = 0; round < 200; round += 1) {
      const a = Array.from({ length: Math.floor(next() * 60) }, () =>
        "abcde".charAt(Math.floor(next() * 5)),
      ).join("");
      let b = a;
      for (let e = Math.floor(next() * 6); e > 0; e -= 1) {
        const at = Math.floor(next() * (b.length + 1));
        b =
          b.slice(0, at) +
          "xyz".slice(0, Math.floor(next() * 3)) +
          b.slice(at + Math.floor(next() * 3));
      }
      for (const most of [2, 256]) {
        const found = runs(a, b, most);
        expect(apply(a, b, found)).toBe(b);
        for (const run of found)
          expect(run.aTo > run.aFrom || run.bTo > run.bFrom).toBe(true);
      }
    }
  });
});
