import { describe, expect, it } from "vitest";
import { splitForParsing } from "../src/editor/parse/chunks";

const section = (i: number) => `# Section ${i}\n\nText ${i}.\n\n`;

describe("splitting a note for parsing in pieces", () => {
  it("cuts at headings after blank lines and keeps every character", () => {
    const text = [1, 2, 3, 4].map(section).join("");
    const chunks = splitForParsing(text, 2)!;
    expect(chunks.map((c) => c.text).join("")).toBe(text);
    expect(chunks[1]).toMatchObject({ offset: text.indexOf("# Section 3"), line: 9 });
    expect(chunks[1].text.startsWith("# Section 3")).toBe(true);
  });

  it.each([
    ["inside a fence", "```\n\n# not a heading\n```\n"],
    ["inside a comment", "<!-- a\n\n# still a comment\n-->\n"],
    ["inside a pre element", "<pre>\n\n# raw\n</pre>\n"],
    ["without a blank line before", "text\n# heading\n"],
  ])("never cuts %s", (_name, middle) => {
    const text = `# Start\n\n${"x ".repeat(50)}\n\n${middle}`;
    expect(splitForParsing(text, 2)).toBeNull();
  });

  it.each([
    ["a link definition", "[ref]: https://example.com"],
    ["a footnote definition", "[^1]: a note"],
  ])("reads a note with %s whole", (_name, definition) => {
    const text = `${[1, 2, 3, 4].map(section).join("")}${definition}\n`;
    expect(splitForParsing(text, 2)).toBeNull();
  });
});
