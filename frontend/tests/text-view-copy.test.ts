import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  HighlightedCopy,
  splitBlocks,
} from "../src/tabs/views/highlightedCopy";
import { highlightMarkdown } from "../src/tabs/views/highlightMarkdown";

// A seeded generator, so that a failing sequence of edits can be replayed.
function random(seed: number): () => number {
  let s = seed;
  return () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s / 2147483648;
  };
}

// Small blocks: the page's HTML parser here is slow, and more blocks mean more boundaries to cross.
const BLOCK_LINES = 8;

const PIECES = [
  "a",
  "b ",
  "\n",
  "\n\n",
  "# ",
  "```",
  "~~~",
  "`x`",
  "[l](t)",
  "<&>",
  "http://e.org ",
  "text ",
];

function noteOf(lines: number): string {
  const out: string[] = [];
  for (let i = 0; i < lines; i += 1) {
    out.push(
      i % 40 === 10
        ? "```js"
        : i % 40 === 20
          ? "```"
          : i % 7 === 0
            ? `# Heading ${i}`
            : `line ${i} with \`code\` and [a](b)`,
    );
  }
  return out.join("\n");
}

describe("the text view's coloured copy", () => {
  let root: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
  });
  afterEach(() => vi.useRealTimers());

  // What the copy must show after any edit: the whole text coloured in one go,
  // with the line end that gives an empty last line its height.
  const expectShows = (text: string) => {
    expect(root.textContent).toBe(`${text}\n`);
    expect(root.innerHTML.replace(/<\/?div[^>]*>/g, "")).toBe(
      `${highlightMarkdown(text)}\n`,
    );
  };

  it("cuts a text into blocks of whole lines, and an empty note into one empty block", () => {
    const text = noteOf(BLOCK_LINES * 2 + 3);
    const blocks = splitBlocks(text, true, BLOCK_LINES);
    expect(blocks.join("")).toBe(text);
    expect(
      blocks.map((b) => b.split("\n").length - (b.endsWith("\n") ? 1 : 0)),
    ).toEqual([BLOCK_LINES, BLOCK_LINES, 3]);
    expect(splitBlocks("", true, BLOCK_LINES)).toEqual([""]);
    expect(splitBlocks("", false, BLOCK_LINES)).toEqual([]);
  });

  it("follows random edits anywhere in a long note, fences included", async () => {
    const next = random(7);
    const copy = new HighlightedCopy(root, BLOCK_LINES);
    let text = noteOf(120);
    copy.show(text);
    expectShows(text);
    for (let step = 0; step < 200; step += 1) {
      const at = Math.floor(next() * (text.length + 1));
      const cut = next() < 0.3 ? Math.floor(next() * 80) : 0;
      const piece =
        next() < 0.2 ? "" : PIECES[Math.floor(next() * PIECES.length)];
      text = text.slice(0, at) + piece + text.slice(at + cut);
      copy.show(text);
      expect(copy.shownText(), `step ${step}`).toBe(text);
      // Colours below a changed fence may follow a turn later.
      await vi.runAllTimersAsync();
      expectShows(text);
    }
  });

  it.each([
    ["typing at the very end", (t: string) => `${t}x`],
    ["a line end at the very end", (t: string) => `${t}\n`],
    ["deleting the last line", (t: string) => t.slice(0, t.lastIndexOf("\n"))],
    ["emptying the note", () => ""],
    ["typing into an empty note", () => "a"],
    [
      "joining two blocks",
      (t: string) =>
        t.slice(0, t.indexOf("\n", 200)) + t.slice(t.indexOf("\n", 200) + 1),
    ],
  ])("keeps the last line right after %s", async (_name, edit) => {
    const copy = new HighlightedCopy(root, BLOCK_LINES);
    let text = noteOf(BLOCK_LINES + 5);
    copy.show(text);
    for (let i = 0; i < 3; i += 1) {
      text = edit(text);
      copy.show(text);
      await vi.runAllTimersAsync();
      expectShows(text);
    }
  });

  it("redraws only the block an edit touches", () => {
    const copy = new HighlightedCopy(root, BLOCK_LINES);
    const text = noteOf(BLOCK_LINES * 10);
    copy.show(text);
    const before = [...root.children];
    const at = text.indexOf("line 300 ");
    copy.show(`${text.slice(0, at)}typed ${text.slice(at)}`);
    const after = [...root.children];
    expect(after.length).toBe(before.length);
    expect(after.filter((el, i) => el !== before[i])).toHaveLength(1);
  });

  it("recolours the whole rest of the note when a fence opens, part of it on later turns", async () => {
    const copy = new HighlightedCopy(root, BLOCK_LINES);
    const text = noteOf(BLOCK_LINES * 20).replace(/```\w*/g, "``");
    copy.show(text);
    // A slow page: every look at the clock finds a millisecond gone.
    let now = 0;
    const clock = vi
      .spyOn(performance, "now")
      .mockImplementation(() => (now += 1));
    const opened = `\`\`\`\n${text}`;
    copy.show(opened);
    // The blocks right below the fence are drawn as code at once, the last ones later.
    expect(root.children[1].innerHTML).toContain("mdte-code-block");
    expect(root.lastElementChild!.innerHTML).not.toContain("mdte-code-block");
    await vi.runAllTimersAsync();
    clock.mockRestore();
    expectShows(opened);
  });
});
