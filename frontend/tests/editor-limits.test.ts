import { describe, expect, it } from "vitest";
import {
  MAX_LINE_CHARS,
  MAX_NESTING_DEPTH,
  richEditorRefusal,
} from "../src/editor/parse/limits";

const SECTION = [
  "## Section",
  "",
  "Text with **bold**, `code` and a [link](https://example.com).",
  "",
  "- item",
  "  - nested",
  "    1. deeper",
  "       > quoted in a list",
  "- [ ] task",
  "",
  "> a quote",
  "> > inside a quote",
  "",
  "```js",
  "- not a list > nor a quote",
  "```",
  "",
  "| a | b |",
  "| - | - |",
  "| 1 | 2 |",
  "",
  "---",
  "",
].join("\n");

/** A list nested `levels` deep, one level per line, each indented to the item above. */
const indentedList = (levels: number) =>
  Array.from(
    { length: levels },
    (_, i) => `${"  ".repeat(i)}- level ${i + 1}`,
  ).join("\n");

describe("which notes the rich editor does not read", () => {
  it.each([
    ["a long everyday note", SECTION.repeat(1000), null],
    ["an empty note", "", null],
    [
      "a list nested 10,000 levels on one line",
      `${"- ".repeat(10_000)}x`,
      "deep",
    ],
    ["quotes nested 10,000 deep", `${">".repeat(10_000)} x`, "deep"],
    [
      "numbered, bulleted and quoted levels mixed",
      `${"1. > * ".repeat(40)}x`,
      "deep",
    ],
    ["a list nested 150 levels, one per line", indentedList(150), "deep"],
    [
      "a list nested to the limit, one per line",
      indentedList(MAX_NESTING_DEPTH),
      null,
    ],
    [
      "one level past it on the last line",
      `${indentedList(MAX_NESTING_DEPTH)}\n${"  ".repeat(MAX_NESTING_DEPTH)}- one more`,
      "deep",
    ],
    [
      "levels that close again before the next ones open",
      Array.from({ length: 50 }, () => indentedList(60)).join("\n\nText\n\n"),
      null,
    ],
    ["a rule of spaced stars", `${"* ".repeat(500)}\n\ntext`, null],
    [
      "quote marks inside a fenced block",
      `\`\`\`\n${">".repeat(500)}\n\`\`\`\n`,
      null,
    ],
    ["a 5 MB line", "x".repeat(5 * 1024 * 1024), "long-line"],
    ["a line just at the limit", "y".repeat(MAX_LINE_CHARS), null],
    [
      "a line one past it, after short ones",
      `# Title\n\n${"z".repeat(MAX_LINE_CHARS + 1)}\n`,
      "long-line",
    ],
  ])("%s", (_name, text, expected) => {
    expect(richEditorRefusal(text)).toBe(expected);
  });
});
