import { EditorState } from "@codemirror/state";
import { ensureSyntaxTree } from "@codemirror/language";
import { highlightTree, tagHighlighter, Tag, tags } from "@lezer/highlight";
import { describe, expect, it } from "vitest";
import { lineColours } from "../src/tabs/views/lineColours";

const marks = {
  fenceMarker: Tag.define(),
  codeBlock: Tag.define(),
  inlineCode: Tag.define(),
};
const classes = tagHighlighter([
  { tag: tags.heading, class: "heading" },
  { tag: tags.link, class: "link" },
  { tag: marks.fenceMarker, class: "fence" },
  { tag: marks.codeBlock, class: "code" },
  { tag: marks.inlineCode, class: "inline" },
]);

/** The text with each coloured stretch written as <class>…</>. */
function coloured(text: string): string {
  const state = EditorState.create({
    doc: text,
    extensions: lineColours(marks),
  });
  const tree = ensureSyntaxTree(state, text.length, 5000)!;
  let out = "";
  let at = 0;
  highlightTree(tree, classes, (from, to, cls) => {
    out += `${text.slice(at, from)}<${cls}>${text.slice(from, to)}</>`;
    at = to;
  });
  return out + text.slice(at);
}

describe("the line-by-line colours of long notes", () => {
  it("marks fences, headings, inline code and links as the text view does", () => {
    expect(
      coloured(
        [
          "# Title",
          "#nope",
          "```js",
          "# not a heading `nor code`",
          "```",
          "see `a<b` and [x](y) or https://e.org/p, <https://a.b> and `[no](link)`",
          "~~~",
          "tilde block",
          "~~~",
        ].join("\n"),
      ).split("\n"),
    ).toEqual([
      "<heading># Title</>",
      "#nope",
      "<fence>```js</>",
      "<code># not a heading `nor code`</>",
      "<fence>```</>",
      "see <inline>`a<b`</> and <link>[x](y)</> or <link>https://e.org/p,</> <link><https://a.b></> and <inline>`[no](link)`</>",
      "<fence>~~~</>",
      "<code>tilde block</>",
      "<fence>~~~</>",
    ]);
  });
});
