import { describe, expect, it } from "vitest";
import { emojiMatches, MAX_MATCHES } from "../src/editor/emoji/match";
import { emojiQuery } from "../src/editor/emoji/reach";
import { INLINE_FORMULA } from "../src/editor/math/inputRule";
import { withRowSeparators } from "../src/editor/math/multiline";

describe("row separators of multi-line block formulas", () => {
  it.each([
    [
      "two rows of aligned",
      "\\begin{aligned}\na &= b\nc &= d\n\\end{aligned}",
      "\\begin{aligned}\na &= b \\\\\nc &= d\n\\end{aligned}",
    ],
    [
      "three rows of cases, a blank line left alone",
      "\\begin{cases}\n1\n\n2\n3\n\\end{cases}",
      "\\begin{cases}\n1 \\\\\n\n2 \\\\\n3\n\\end{cases}",
    ],
    [
      "starred environment",
      "\\begin{align*}\nx\ny\n\\end{align*}",
      "\\begin{align*}\nx \\\\\ny\n\\end{align*}",
    ],
    [
      "Windows line ends",
      "\\begin{pmatrix}\r\n1 & 2\r\n3 & 4\r\n\\end{pmatrix}",
      "\\begin{pmatrix}\r\n1 & 2 \\\\\r\n3 & 4\r\n\\end{pmatrix}",
    ],
  ])(
    "%s gets a separator after every row but the last",
    (_name, formula, expected) => {
      expect(withRowSeparators(formula)).toBe(expected);
      // Fixed once, it stays as it is.
      expect(withRowSeparators(expected)).toBe(expected);
    },
  );

  it.each([
    [
      "a row already ends in a separator",
      "\\begin{aligned}\na &= b \\\\  \nc &= d\ne &= f\n\\end{aligned}",
    ],
    ["one body line", "\\begin{aligned}\na &= b\n\\end{aligned}"],
    [
      "an environment not on the list",
      "\\begin{array}{cc}\n1 & 2\n3 & 4\n\\end{array}",
    ],
    ["mismatched begin and end", "\\begin{aligned}\na\nb\n\\end{gather}"],
    [
      "text around the environment",
      "x = \\begin{aligned}\na\nb\n\\end{aligned}",
    ],
    ["a plain formula", "a^2 + b^2 = c^2"],
  ])("is left alone when %s", (_name, formula) => {
    expect(withRowSeparators(formula)).toBe(formula);
  });
});

describe("the inline formula typed between dollar signs", () => {
  const formula = (text: string) => INLINE_FORMULA.exec(text)?.[2] ?? null;

  it.each([
    ["Sum $a+b$", "a+b"],
    ["$x$", "x"],
    ["costs $5 and $", null],
    ["$ a$", null],
    ["escaped \\$a$", null],
    ["$$x$", null],
  ])("%s gives %s", (text, expected) => {
    expect(formula(text)).toBe(expected);
  });
});

describe("emoji names", () => {
  it.each([
    ["Hello :smi", "smi"],
    [":Smile", "smile"],
    [":+1", "+1"],
    [`:${"a".repeat(32)}`, "a".repeat(32)],
    [`:${"a".repeat(33)}`, null],
    ["no colon", null],
    [":", null],
    [": smile", null],
  ])("the text %s asks for %s", (text, expected) => {
    expect(emojiQuery(text)).toBe(expected);
  });

  it("offers at most eight names holding the query, in the data set's order", () => {
    const smi = emojiMatches("smi");
    expect(smi).toHaveLength(MAX_MATCHES);
    expect(smi.every((m) => m.name.includes("smi"))).toBe(true);
    expect(smi.slice(0, 2)).toEqual([
      { name: "smiley", emoji: "😃" },
      { name: "smile", emoji: "😄" },
    ]);
  });

  it("reads the query as plain text, not as a pattern", () => {
    expect(emojiMatches("+1").map((m) => m.name)).toEqual(["+1"]);
    expect(emojiMatches("no_such.*name")).toEqual([]);
  });
});
