import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { describe, expect, it } from "vitest";
import { markdownIn, sourceOffsets } from "../src/editor/markdown";
import { splitForLoading } from "../src/editor/parse/chunks";
import { loadingPieces, NoteReader } from "../src/editor/parse/parallel";
import { pieceCuts, pieceText } from "../src/editor/parse/pieces";

const section = (i: number) => `# Section ${i}\n\nText ${i}.\n\n`;
const filler = `${"word ".repeat(20)}\n\n`;

const plain = unified().use(remarkParse).use(remarkGfm);
const withMath = unified().use(remarkParse).use(remarkGfm).use(remarkMath);
/** The syntax tree without positions, which count from each piece's own start. */
const tree = (text: string, parser = plain): unknown =>
  JSON.parse(
    JSON.stringify(parser.parse(text), (key, value) =>
      key === "position" ? undefined : value,
    ),
  );
const treeOfPieces = (texts: string[], parser = plain) => ({
  type: "root",
  children: texts.flatMap(
    (t) => (tree(t, parser) as { children: unknown[] }).children,
  ),
});

describe("splitting a note into pieces", () => {
  it("makes a first piece, then pieces of the later size, and keeps every character", () => {
    const text = Array.from({ length: 12 }, (_, i) => section(i)).join("");
    const chunks = splitForLoading(text, 40, 60)!;
    expect(chunks.map((c) => c.text).join("")).toBe(text);
    expect(chunks[0].text.length).toBeGreaterThanOrEqual(40);
    for (const c of chunks.slice(1, -1))
      expect(c.text.length).toBeGreaterThanOrEqual(60);
    expect(chunks[1]).toMatchObject({
      offset: text.indexOf("# Section 2"),
      line: 9,
    });
  });

  // Each case is cut at least once, at a place where it must parse as in one piece.
  it.each([
    ["paragraphs", "First paragraph\nwith two lines.\n\nSecond one.\n\n"],
    [
      "a tight list ended by a paragraph",
      "- one\n- two\n\nAfter the list.\n\n",
    ],
    ["a loose list", "- one\n\n- two\n\n  more of two\n\n- three\n\nEnd.\n\n"],
    [
      "an ordered list with its start",
      "3. three\n4. four\n\n7) seven\n\nText.\n\n",
    ],
    [
      "a list item with a fence holding a blank line",
      "- item\n  ```\n  code\n\n  more\n  ```\n\nText.\n\n",
    ],
    ["quotes", "> quoted\n> more\n\n> another quote\n\nText.\n\n"],
    ["a table", "| a | b |\n| - | - |\n| 1 | 2 |\n\nText.\n\n"],
    ["a setext heading", "Title\n=====\n\nText\n---\n\n"],
    ["html blocks", "<div>\n\ninside\n\n</div>\n\n"],
    ["an indented code block", "    code\n\n    more code\n\nText.\n\n"],
    [
      "a fence holding headings",
      "```md\n# not a heading\n\nnor this\n```\n\nText.\n\n",
    ],
    [
      "a fence with a backquote after it",
      "``` `x`\n\n```\ncode\n\n# still code\n```\n\nText.\n\n",
    ],
    [
      "a comment holding blank lines",
      "<!-- a\n\n# still a comment\n\ntext\n-->\n\nText.\n\n",
    ],
    [
      "tasks and breaks",
      "- [ ] open\n- [x] done\n\n***\n\n1. one\n\nText\\\nbroken.\n\n",
    ],
  ])("cuts %s so that the pieces read as the whole", (_name, body) => {
    const text = `# Start\n\n${filler}${body.repeat(3)}${filler}`;
    const chunks = splitForLoading(text, 1, 1)!;
    expect(chunks.length).toBeGreaterThan(2);
    expect(chunks.map((c) => c.text).join("")).toBe(text);
    expect(treeOfPieces(chunks.map((c) => c.text))).toEqual(tree(text));
  });

  it.each([
    [
      "display formulas holding blank lines and headings",
      "$$\n\\frac{a}{b}\n\n# not a heading\n$$\n\nText with $x + y$ inline.\n\n",
    ],
    [
      "a formula fence of three dollars",
      "$$$ meta\nx\n\n$$\ny\n$$$\n\nText.\n\n",
    ],
    ["two dollars inside a paragraph", "Costs $$5 and $$6.\n\nText.\n\n"],
  ])(
    "cuts a note with %s so that the pieces read as the whole with formulas",
    (_name, body) => {
      const text = `# Start\n\n${filler}${body.repeat(3)}${filler}`;
      const chunks = splitForLoading(text, 1, 1)!;
      expect(chunks.length).toBeGreaterThan(2);
      expect(chunks.map((c) => c.text).join("")).toBe(text);
      expect(
        treeOfPieces(
          chunks.map((c) => c.text),
          withMath,
        ),
      ).toEqual(tree(text, withMath));
    },
  );

  it.each([
    ["inside a display formula", "$$\n\ntext\n$$\n"],
    ["inside a fence", "```\n\ntext\n```\n"],
    ["inside a comment", "<!-- a\n\ntext\n-->\n"],
    ["inside a pre element", "<pre>\n\ntext\n</pre>\n"],
    ["before a list item", "- a\n\n- b\n"],
    ["before an indented line", "- a\n\n  b\n"],
    ["without a blank line before", "text\n# heading\nmore\n"],
  ])("never cuts %s", (_name, middle) => {
    const text = `${"x ".repeat(50)}\n${middle}`;
    expect(splitForLoading(text, 1, 1)).toBeNull();
  });

  it.each([
    ["a link definition", "[ref]: https://example.com"],
    ["a footnote definition", "[^1]: a note"],
  ])("reads a note with %s whole", (_name, definition) => {
    const text = `${[1, 2, 3, 4].map(section).join("")}${definition}\n`;
    expect(splitForLoading(text, 1, 1)).toBeNull();
  });
});

describe("the pieces a note is read in", () => {
  // Sections with wikilinks and check marks, whose conversions change lengths, and code that keeps them.
  const longNote = Array.from(
    { length: 400 },
    (_, i) =>
      `## Part ${i} ✔\n\nSee [[Note ${i}|the note]] and [[Other ${i}]] here.\n\n\`\`\`\n[[kept ${i}]]\n\`\`\`\n\n`,
  ).join("");

  it("cuts a long body as the whole is cut and converts each piece as the whole converts", () => {
    const cuts = [...pieceCuts(longNote, 4)];
    expect(cuts.length).toBeGreaterThan(3);
    expect(cuts.map((c) => c.source).join("")).toBe(longNote);
    expect(cuts.map((c) => c.offset)).toEqual(
      loadingPieces(longNote)!.map((c) => c.offset),
    );
    expect(cuts.map((c) => pieceText(c).text).join("")).toBe(
      markdownIn(longNote),
    );
  });

  it("leads every offset of a piece's converted text back to its place in the body", () => {
    for (const cut of [...pieceCuts(longNote, 4)].slice(1, 3)) {
      const piece = pieceText(cut);
      const toBody = (at: number) =>
        piece.offset + sourceOffsets(piece.replaced)(at);
      for (const part of ["\n\nSee", " here.", "[[kept"]) {
        const at = piece.text.indexOf(part);
        expect(longNote.slice(toBody(at), toBody(at + part.length))).toBe(part);
      }
      // Inside a replaced wikilink: its start; the piece's end: the next piece's start.
      expect(toBody(piece.text.indexOf("wikilink://Other"))).toBe(
        longNote.indexOf("[[Other", piece.offset),
      );
      expect(toBody(piece.text.length)).toBe(cut.offset + cut.source.length);
    }
  });

  it("cuts a short note in about as many pieces as there are workers, and a tiny one or one with a link definition not at all", () => {
    const short = longNote.slice(0, longNote.indexOf("## Part 60"));
    const cuts = [...pieceCuts(short, 4)];
    expect(cuts.length).toBeGreaterThan(1);
    expect(cuts.length).toBeLessThanOrEqual(4);
    expect(cuts.map((c) => c.source).join("")).toBe(short);
    expect([...pieceCuts("# Short\n\ntext\n", 4)]).toHaveLength(1);
    expect([...pieceCuts(short, 1)]).toHaveLength(1);
    expect([
      ...pieceCuts(`${longNote}[ref]: https://example.com\n`, 4),
    ]).toHaveLength(1);
  });

  it("reads the pieces on the page in order where no worker brings them", () => {
    const reader = new NoteReader(longNote, false);
    const texts: string[] = [];
    for (let i = 0; !reader.ended(i); i += 1) {
      expect(reader.ready(i)).toBe(true);
      const piece = reader.take(i);
      if (!piece) break;
      expect(piece.tree).toBeUndefined();
      texts.push(piece.text);
    }
    expect(reader.ended(texts.length)).toBe(true);
    expect(texts.join("")).toBe(markdownIn(longNote));
  });
});
