import { describe, expect, it } from "vitest";
import { featureKey, featuresOf } from "../src/editor/features";
import {
  joinSource,
  mapOutsideCode,
  markdownIn,
  markdownInMapped,
  markdownOut,
  splitSource,
} from "../src/editor/markdown";

describe("feature key of a note", () => {
  it.each([
    ["prices in one sentence", "It costs $5 and $10 today.", "m0|me0|p0|em0"],
    ["an inline formula", "Energy $E = mc^2$ here", "m1|me0|p0|em0"],
    ["a display formula", "$$\nx\n$$", "m1|me0|p0|em0"],
    ["a one-character formula", "just $x$ here", "m0|me0|p0|em0"],
    [
      "a mermaid fence (also a language)",
      "```mermaid\ngraph TD;\n```",
      "m0|me1|p1|em0",
    ],
    ["a fence with a language", "```js\nx\n```", "m0|me0|p1|em0"],
    ["a fence without one", "```\nx\n```", "m0|me0|p0|em0"],
    ["an emoji code", "nice :+1: work", "m0|me0|p0|em1"],
    ["a time of day", "at 10:30:00 sharp", "m0|me0|p0|em0"],
  ])("%s", (_name, text, key) => {
    expect(featureKey(featuresOf(text))).toBe(key);
  });
});

describe("Markdown into the editor", () => {
  it.each([
    ["labelled wikilink", "[[Page|Shown]]", "[Shown](<wikilink://Page>)"],
    [
      "plain wikilink with spaces",
      "[[My Note (draft)]]",
      "[My Note (draft)](<wikilink://My Note (draft)>)",
    ],
    ["escaped brackets stay text", "\\[[x]]", "\\[[x]]"],
    [
      "code spans are left alone",
      "`[[ -f x ]]` and [[y]]",
      "`[[ -f x ]]` and [y](<wikilink://y>)",
    ],
    [
      "fenced code is left alone",
      "```\n[[a]]\n```\n[[b]]",
      "```\n[[a]]\n```\n[b](<wikilink://b>)",
    ],
    ["the check mark", "done ✔", "done {{u2714}}"],
    [
      "an indented code block is left alone",
      "Text\n\n    [[a]]\n\n    [[b]]\n\n[[c]]",
      "Text\n\n    [[a]]\n\n    [[b]]\n\n[c](<wikilink://c>)",
    ],
    [
      "so is one in a list item",
      "- item\n\n      [[a]]\n- [[b]]",
      "- item\n\n      [[a]]\n- [b](<wikilink://b>)",
    ],
    [
      "indented lines that go on with a paragraph or item are text",
      "Text\n    [[a]]\n\n- item\n\n    [[b]]",
      "Text\n    [a](<wikilink://a>)\n\n- item\n\n    [b](<wikilink://b>)",
    ],
  ])("%s", (_name, source, parsed) => {
    expect(markdownIn(source)).toBe(parsed);
  });

  // What the editor reads and what it writes back, for text holding the editor's stand-ins itself.
  it.each([
    ["a check mark's stand-in", "written {{u2714}} as text"],
    ["a stand-in and a check mark", "{{u2714}} and ✔"],
    ["the escape of a stand-in", "{{\u2060u2714}} and {{\u2060\u2060u2714}}"],
    [
      "a backslash break's stand-in",
      "a \uE000 here\nand one at the end\uE000\nnext",
    ],
    ["a run of them", "\uE000\uE000\uE000"],
    [
      "stand-ins in code and links",
      "`{{u2714}}\uE000` and [[a {{u2714}}\uE000]]\n\n```\n{{u2714}}\uE000\n```",
    ],
  ])("%s comes back as it was", (_name, text) => {
    expect(markdownOut(markdownIn(text), "paragraph")).toBe(text);
  });
});

describe("offsets of the parsed text in the note", () => {
  it("lead back to the note's own text around wikilinks and check marks, in code too", () => {
    const body = "# [[Plan]]\n\nDone ✔ and [[Q|Label]].\n\n```\n✔\n```\nend";
    const { text, toSource } = markdownInMapped(body);
    // Each piece of the note found again at the place its offset leads to.
    for (const piece of ["\n\nDone", " and", ".\n\n```", "\n```\nend"]) {
      expect(
        body.slice(
          toSource(text.indexOf(piece)),
          toSource(text.indexOf(piece) + piece.length),
        ),
      ).toBe(piece);
    }
    // An offset inside a replaced wikilink stands for its start; the end of the text for the end of the note.
    expect(toSource(text.indexOf("wikilink://Plan"))).toBe(
      body.indexOf("[[Plan]]"),
    );
    expect(toSource(text.length)).toBe(body.length);
  });
});

describe("Markdown out of the editor", () => {
  it.each([
    ["hard breaks become line ends", "a\\\nb\n", "paragraph", "a\nb\n"],
    [
      "an escaped backslash at a line end stays",
      "C:\\\\\nb\n",
      "paragraph",
      "C:\\\\\nb\n",
    ],
    [
      "normal mode: a list mark after a break",
      "first\\\n\\- second\n",
      "normal",
      "first\n- second\n",
    ],
    [
      "normal mode: a bare dash keeps its escape",
      "first\\\n\\-\n",
      "normal",
      "first\n\\-\n",
    ],
    [
      "normal mode: headings and numbers",
      "a\\\n\\## h\\\n12\\. x\n",
      "normal",
      "a\n## h\n12. x\n",
    ],
    [
      "paragraph mode keeps escapes",
      "first\\\n\\- second\n",
      "paragraph",
      "first\n\\- second\n",
    ],
    [
      "escapes only after a break",
      "\\- not a list\n",
      "normal",
      "\\- not a list\n",
    ],
    ["underscores in links", "[a\\_b](x\\_y)", "paragraph", "[a_b](x_y)"],
    ["tight dash lists", "- a\n\n- b\n", "paragraph", "- a\n- b\n"],
    [
      "wikilink with label",
      "[Shown](<wikilink://Page>)",
      "paragraph",
      "[[Page|Shown]]",
    ],
    [
      "wikilink without angle brackets",
      "[Page](wikilink://Page)",
      "paragraph",
      "[[Page]]",
    ],
    [
      "escaped text in a wikilink",
      "[My\\_Note](wikilink://My_Note)",
      "paragraph",
      "[[My_Note]]",
    ],
    [
      "escaped wikilink, both forms",
      "\\[\\[x\\]\\] and \\[\\[y]]",
      "paragraph",
      "[[x]] and [[y]]",
    ],
    [
      "code keeps its text",
      "```\n- a\n\n- b\n[x](wikilink://x)\n```\n",
      "paragraph",
      "```\n- a\n\n- b\n[x](wikilink://x)\n```\n",
    ],
    ["the check mark", "done {{u2714}}", "paragraph", "done ✔"],
    [
      "indented code keeps its backslashes",
      "Text\n\n    a\\\n    b\n",
      "paragraph",
      "Text\n\n    a\\\n    b\n",
    ],
  ] as const)("%s", (_name, serialised, mode, written) => {
    expect(markdownOut(serialised, mode)).toBe(written);
  });
});

describe("what stays outside the editor", () => {
  it("keeps a byte-order mark, front matter, every line's own line end and the note's ending", () => {
    const source =
      "\uFEFF---\r\ntitle: x\r\n---\r\n\r\n# T\r\n\r\nText\nmixed\r\nends";
    const shape = splitSource(source);
    expect(shape.frontMatter).toBe("\uFEFF---\r\ntitle: x\r\n---\r\n\r\n");
    expect(shape.body).toBe("# T\n\nText\nmixed\nends");
    expect(shape.eol).toBe("\r\n");
    // Stretches of the body as the note writes them, whichever line ends they hold or stop at.
    const at = (piece: string) =>
      [
        shape.body.indexOf(piece),
        shape.body.indexOf(piece) + piece.length,
      ] as const;
    expect(shape.written(...at("T\n\nText\n"))).toBe("T\r\n\r\nText\n");
    expect(shape.written(...at("mixed"))).toBe("mixed");
    expect(shape.written(...at("\nends"))).toBe("\r\nends");
    expect(joinSource(shape, shape.rest)).toBe(source);
    expect(joinSource(splitSource("\uFEFF# A\n"), "# B\n")).toBe("\uFEFF# B\n");
    expect(joinSource(splitSource(""), "new")).toBe("new\n");
  });

  it("does not take a thematic break for front matter in the middle of a note", () => {
    expect(splitSource("text\n---\nmore\n---\n").frontMatter).toBe("");
  });

  it("finds code by its fences and its backtick runs", () => {
    const marked = mapOutsideCode(
      "a `b` ``c`d`` e\n````\n```\nf\n````\ng",
      (s) => s.toUpperCase(),
    );
    expect(marked).toBe("A `b` ``c`d`` E\n````\n```\nf\n````\nG");
  });
});
