import { describe, expect, it } from "vitest";
import { mergeTexts } from "../src/tabs/mergeText";

const BASE = "# Plan\n\nfirst line\n\nsecond line\n\nthird line\n";

describe("putting the tab's text and the disk's together", () => {
  // [what, the tab's text, the disk's text, the two put together (null: asked)],
  // each a change of BASE
  const CASES: Array<[string, string, string, string | null]> = [
    [
      "typing in one line, a line appended at the end",
      BASE.replace("first line", "first line, typed"),
      `${BASE}appended 1\nappended 2\n`,
      `${BASE.replace("first line", "first line, typed")}appended 1\nappended 2\n`,
    ],
    [
      "typing at the end of the last line, a line appended after it",
      BASE.replace("third line", "third line typed"),
      `${BASE}appended\n`,
      `${BASE.replace("third line", "third line typed")}appended\n`,
    ],
    [
      "lines changed on both sides, apart",
      BASE.replace("first", "FIRST"),
      BASE.replace("third", "THIRD"),
      BASE.replace("first", "FIRST").replace("third", "THIRD"),
    ],
    [
      "the same change on both sides",
      BASE.replace("second", "2nd"),
      BASE.replace("second", "2nd"),
      BASE.replace("second", "2nd"),
    ],
    [
      "the same line changed differently",
      BASE.replace("second line", "second line, mine"),
      BASE.replace("second line", "second line, theirs"),
      null,
    ],
    [
      "different lines put at the same place",
      BASE.replace("\n\nthird", "\n\nmine\n\nthird"),
      BASE.replace("\n\nthird", "\n\ntheirs\n\nthird"),
      null,
    ],
    [
      "a line removed on one side, changed on the other",
      BASE.replace("second line\n\n", ""),
      BASE.replace("second line", "second line changed"),
      null,
    ],
  ];

  it.each(CASES)("%s", (_what, mine, theirs, merged) => {
    expect(mergeTexts(BASE, mine, theirs)).toBe(merged);
  });

  it("keeps a text without a last line break so, lines changed apart on both sides", () => {
    expect(mergeTexts("a\nb", "a\nb typed", "a changed\nb")).toBe(
      "a changed\nb typed",
    );
    expect(mergeTexts("a", "a typed", "a\nappended")).toBe("a typed\nappended");
  });
});
