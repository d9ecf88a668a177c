import { describe, expect, it } from "vitest";
import {
  align,
  carryLines,
  carryOver,
  plainTyping,
} from "../src/editor/write/patch";

// [case, the author's text, the editor's writing of it, the editor's writing after the edit, what is written]
const cases: [string, string, string, string, string][] = [
  [
    "a character typed at the end",
    "See &copy; [docs][1] now",
    "See © [docs](http://d) now",
    "See © [docs](http://d) nowx",
    "See &copy; [docs][1] nowx",
  ],
  [
    "a word typed in the middle",
    "* one\n* two\n* three",
    "- one\n- two\n- three",
    "- one\n- two more\n- three",
    "* one\n* two more\n* three",
  ],
  [
    "a deletion",
    "Some _text_ here",
    "Some *text* here",
    "Some *text* ere",
    "Some _text_ ere",
  ],
  [
    "an edit inside a differing stretch takes it whole",
    "x &lt;&gt; y",
    "x <> y",
    "x <z> y",
    "x <z> y",
  ],
  [
    "text typed after an entity keeps it",
    "A &amp; B",
    "A & B",
    "A &x B",
    "A &amp;x B",
  ],
  [
    "an insertion at a stretch only the author has",
    "x\\\ny",
    "x\ny",
    "x\nzy",
    "x\\\nzy",
  ],
  [
    "an edit at the very start",
    "Title\n=====",
    "# Title",
    "# New Title",
    "New Title\n=====",
  ],
  [
    "a letter typed at the end of a cell padded with spaces goes before them",
    "| Part  | Done  |",
    "| Part | Done |",
    "| Part | Donex |",
    "| Part  | Donex  |",
  ],
  [
    "a word typed at the end of a row written without its outer pipes",
    "a  | b",
    "| a | b |",
    "| a | b more |",
    "a  | b more",
  ],
  [
    "a word typed at the end of a row written without spaces around its pipes",
    "|a|b|",
    "| a | b |",
    "| a | b more |",
    "|a|b more|",
  ],
  ["no change", "*a*", "_a_", "_a_", "*a*"],
  ["everything replaced", "old text", "old text", "new", "new"],
];

describe("carrying an edit over to the author's text", () => {
  it.each(cases)("%s", (_name, src, old, next, written) => {
    const alignment = align(src, old);
    expect(alignment).not.toBeNull();
    expect(carryOver(src, old, next, alignment!)).toBe(written);
  });

  it("takes differing stretches before the change in, in the editor's writing, one at a time", () => {
    const src = "see https://a.example and https://b.example";
    const old = "see <https://a.example> and <https://b.example>";
    const next = `${old}x`;
    const alignment = align(src, old)!;
    expect(carryOver(src, old, next, alignment, true, 0)).toBe(`${src}x`);
    expect(carryOver(src, old, next, alignment, true, 2)).toBe(
      "see https://a.example and <https://b.example>x",
    );
  });

  it.each([
    [
      "letters typed at the end of a word",
      "*Some* &copy; words",
      "_Some_ © words",
      "_Some_ © wordsx",
      "*Some* &copy; wordsx",
    ],
    [
      "letters typed inside a word",
      "a &amp; bc",
      "a & bc",
      "a & bxyc",
      "a &amp; bxyc",
    ],
    [
      "after a web address",
      "see https://a.example",
      "see <https://a.example>",
      "see <https://a.example>x",
      null,
    ],
    ["after punctuation", "a *b*", "a _b_", "a _b_x", null],
    ["a space", "a bc", "a bc", "a b c", null],
  ])(
    "trusts only letters typed into a plain word without reading the text: %s",
    (_name, src, old, next, written) => {
      expect(plainTyping(src, old, next, align(src, old)!)).toBe(written);
    },
  );

  it("gives up on texts that differ too much to line up", () => {
    const a = Array.from({ length: 3000 }, (_, i) =>
      String.fromCharCode(65 + (i % 26)),
    ).join("");
    const b = Array.from({ length: 3000 }, (_, i) =>
      String.fromCharCode(97 + ((i * 7) % 26)),
    ).join("");
    expect(align(a, b)).toBeNull();
  });
});

describe("lining up and carrying over by lines", () => {
  // A table lined up by its author: every row differs from the editor's writing in many places.
  const rows = Array.from(
    { length: 40 },
    (_, i) =>
      [`Row${i}`.padEnd(10), "&#x2611;", `[**${i}. Go**][g${i}]`] as const,
  );
  const src = [
    "Name       | Done     | Guide",
    "---------- | -------- | ------------------",
    ...rows.map((r) => r.join(" | ")),
  ].join("\n");
  const editors = (edit: (row: string[], i: number) => string[]) =>
    [
      "| Name | Done | Guide |",
      "| - | - | - |",
      ...rows.map(
        (r, i) =>
          `| ${edit([r[0].trim(), "☑", `**[${i}. Go][g${i}]**`], i).join(" | ")} |`,
      ),
    ].join("\n");
  const old = editors((r) => r);

  it("lines up a table whose rows all differ, a row with the row of its place", () => {
    const alignment = align(src, old);
    expect(alignment).not.toBeNull();
    const next = editors((r, i) => (i === 7 ? [`${r[0]}x`, r[1], r[2]] : r));
    expect(carryOver(src, old, next, alignment!)).toBe(
      src.replace("Row7 ", "Row7x "),
    );
  });

  it("writes only the cells an edit changed, or the rows it added, in the editor's writing", () => {
    const changed = editors((r, i) =>
      i === 3 ? [r[0], r[1], `${r[2]} now`] : r,
    );
    expect(carryLines(src, old, changed)[0]).toBe(
      src.replace("[**3. Go**][g3]", "**[3. Go][g3]** now"),
    );
    const added = old.replace("| Row5 |", "| New | - | - |\n| Row5 |");
    expect(carryLines(src, old, added)[0]).toBe(
      src.replace("Row5       |", "| New | - | - |\nRow5       |"),
    );
  });

  it("keeps the author's indent on a line written whole, and gives nothing for texts of other line counts", () => {
    expect(
      carryLines("   Some *text*", "Some _text_", "Some _text_ more"),
    ).toEqual(["   Some _text_ more", "Some _text_ more"]);
    expect(carryLines("a\nb", "a b", "a bc")).toEqual([]);
  });
});
