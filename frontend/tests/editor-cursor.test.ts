import { Schema, type Node as PmNode } from "@milkdown/prose/model";
import { describe, expect, it } from "vitest";
import { lineAndColumn } from "../src/editor/cursorPosition";

const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    text: { group: "inline" },
    paragraph: { content: "inline*", group: "block" },
    code_block: { content: "text*", group: "block", code: true },
    blockquote: { content: "block+", group: "block" },
    bullet_list: { content: "list_item+", group: "block" },
    list_item: { content: "block+" },
    hr: { group: "block" },
    hardbreak: { inline: true, group: "inline" },
    image: { inline: true, group: "inline" },
  },
});
const n = schema.nodes;
const t = (s: string) => schema.text(s);
const p = (...parts: (string | PmNode)[]) =>
  n.paragraph.create(
    null,
    parts.map((x) => (typeof x === "string" ? t(x) : x)),
  );
const li = (...blocks: PmNode[]) => n.list_item.create(null, blocks);

/** Line and column as the whole text up to the caret gives them. */
function counted(doc: PmNode, pos: number) {
  const lines = doc.textBetween(0, pos, "\n", "\n").split("\n");
  return { line: lines.length, col: lines[lines.length - 1].length + 1 };
}

describe("the caret's line and column", () => {
  it.each([
    ["paragraphs", [p("first"), p(), p("third line")]],
    [
      "a code block with line ends",
      [p("a"), n.code_block.create(null, t("one\ntwo\n\nfour")), p("after")],
    ],
    [
      "breaks and pictures in a paragraph",
      [p("x", n.hardbreak.create(), "y", n.image.create(), "z"), p("end")],
    ],
    ["a rule between paragraphs", [p("above"), n.hr.create(), p("below")]],
    [
      "nested lists and quotes",
      [
        n.bullet_list.create(null, [
          li(p("one"), n.bullet_list.create(null, [li(p("deep"))])),
          li(p("two")),
        ]),
        n.blockquote.create(null, [
          p("quoted"),
          n.code_block.create(null, t("c\nd")),
        ]),
        p("last"),
      ],
    ],
  ])(
    "match the text up to the caret, at every place in %s",
    (_name, blocks) => {
      const doc = n.doc.create(null, blocks);
      // Twice: the second time every block before the caret's own is counted from what was kept.
      for (let round = 0; round < 2; round += 1) {
        for (let pos = 0; pos <= doc.content.size; pos += 1)
          expect([pos, lineAndColumn(doc, pos)]).toEqual([
            pos,
            counted(doc, pos),
          ]);
      }
    },
  );

  it("counts a block again once an edit has replaced it, and keeps the others", () => {
    const [first, last] = [p("a"), p("c")];
    const doc = n.doc.create(null, [
      first,
      n.code_block.create(null, t("b")),
      last,
    ]);
    expect(lineAndColumn(doc, doc.content.size - 1)).toEqual({
      line: 3,
      col: 2,
    });
    const edited = n.doc.create(null, [
      first,
      n.code_block.create(null, t("b\nb\nb")),
      last,
    ]);
    expect(lineAndColumn(edited, edited.content.size - 1)).toEqual({
      line: 5,
      col: 2,
    });
  });
});
