// What the rich editor writes where the user adds text: pasted text with its own
// white space and line ends, line ends in the note's own kind (CR LF in a note
// written so), and lists that keep their bullets beside a link definition.

import { beforeAll, describe, expect, it } from "vitest";
import { baseURL } from "./browser";
import {
  caretAfter,
  caretAtEnd,
  lastSaved,
  mount,
  sharedEditorTab,
} from "./editor-helpers";

const tab = sharedEditorTab();

beforeAll(async () => {
  await tab().context.grantPermissions(["clipboard-read", "clipboard-write"], {
    origin: baseURL(),
  });
});

/** Puts `text` on the system clipboard as plain text, then pastes it with Ctrl+V at the caret. */
async function pasteWithKeys(text: string): Promise<void> {
  const { page } = tab();
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await expect
    .poll(() => page.evaluate(() => navigator.clipboard.readText()))
    .toBe(text);
  await page.keyboard.press("Control+v");
}

describe("pasting plain text", () => {
  // [the clipboard's text, the note as saved]
  it.each([
    [" pasted words", "Some macros pasted words here.\n\nNext.\n"],
    ["  two spaces", "Some macros  two spaces here.\n\nNext.\n"],
    ["\ttab first", "Some macros\ttab first here.\n\nNext.\n"],
    ["trailing space ", "Some macrostrailing space  here.\n\nNext.\n"],
    [" multi\nline", "Some macros multi\nline here.\n\nNext.\n"],
    [" two\n\nparagraphs ", "Some macros two\n\nparagraphs  here.\n\nNext.\n"],
    ["line end\n", "Some macrosline end\nhere.\n\nNext.\n"],
    ["\nline start", "Some macros\nline start here.\n\nNext.\n"],
    ["**strong** words", "Some macros**strong** words here.\n\nNext.\n"],
  ])(
    "%j goes in as it is, white space and line ends kept",
    async (clip, saved) => {
      const { page } = tab();
      await mount(page, "Some macros here.\n\nNext.\n");
      await caretAfter(page, "p", "macros");
      await pasteWithKeys(clip);
      expect(await lastSaved(page)).toBe(saved);
    },
  );

  it("writes pasted line ends as the note's own", async () => {
    const { page } = tab();
    await mount(page, "Some macros here.\r\n\r\nNext.\r\n");
    await caretAfter(page, "p", "macros");
    await pasteWithKeys(" one\r\ntwo\n\nthree");
    expect(await lastSaved(page)).toBe(
      "Some macros one\r\ntwo\r\n\r\nthree here.\r\n\r\nNext.\r\n",
    );
  });
});

describe("a note written with CR LF line ends", () => {
  const note = "# Title\r\n\r\nOne line.\r\n\r\n* item\r\n\r\nLast.\r\n";

  // [what is done after the caret goes to the end of the element, the note as saved]
  it.each([
    [
      "Shift+Enter in a paragraph",
      "p:has-text('One line')",
      ["Shift+Enter", "more"],
      note.replace("One line.", "One line.\\\r\nmore"),
    ],
    [
      "Enter in a paragraph",
      "p:has-text('One line')",
      ["Enter", "more"],
      note.replace("One line.", "One line.\r\n\r\nmore"),
    ],
    [
      "Enter in a list item",
      "li p",
      ["Enter", "next"],
      note.replace("* item", "* item\r\n* next"),
    ],
    [
      "a table from the slash menu",
      "p:has-text('Last')",
      ["Enter", "/table", "Enter", "x"],
      note.replace(
        "Last.\r\n",
        "Last.\r\n\r\n| x | | |\r\n| :- | :- | :- |\r\n| | | |\r\n| | | |\r\n",
      ),
    ],
  ])("%s writes CR LF", async (_name, selector, keys, saved) => {
    const { page } = tab();
    await mount(page, note);
    await caretAtEnd(page, selector);
    for (const key of keys)
      if (/^[A-Z]/.test(key)) await page.keyboard.press(key, { delay: 20 });
      else await page.keyboard.type(key, { delay: 20 });
    expect(await lastSaved(page)).toBe(saved);
  });
});

describe("lists beside a link definition", () => {
  // [the note, the list item edited]
  it.each([
    [
      "Intro words here.\n\n* Alpha item\n\n[d]: http://x.example/\n\n* Beta item\n",
      "Alpha item",
    ],
    [
      "Intro words here.\n\n* Alpha item\n\n[d]: http://x.example/\n\n* Beta item\n",
      "Beta item",
    ],
    [
      "Intro.\n\n* Alpha item\n  * sub one\n  * sub two\n* Gamma\n\n[d]: http://x.example/\n[e]: http://y.example/\n\n* Beta item\n  + plus sub\n",
      "sub one",
    ],
    [
      "1. Alpha item\n2. More\n\n[d]: http://x.example/\n\n1. Beta item\n",
      "Alpha item",
    ],
  ])("a letter typed in %j writes only that letter", async (note, item) => {
    const { page } = tab();
    await mount(page, note);
    await caretAfter(page, "li p", item);
    await page.keyboard.type("x");
    expect(await lastSaved(page)).toBe(note.replace(item, `${item}x`));
  });

  // [the note, the list typed after its first paragraph, the note as saved]
  it.each([
    ["Para\n\n* Beta item\n", "- Gamma\n\n* Beta item\n"],
    [
      "Para\n\n[d]: http://x.example/\n\n* Beta item\n",
      "* Gamma\n\n[d]: http://x.example/\n\n* Beta item\n",
    ],
  ])(
    "a list typed before a star list in %j takes the other bullet only when nothing stands between them",
    async (note, saved) => {
      const { page } = tab();
      await mount(page, note);
      await caretAtEnd(page, 'p:has-text("Para")');
      await page.keyboard.press("Enter");
      await page.keyboard.type("* Gamma", { delay: 20 });
      expect(await lastSaved(page)).toBe(`Para\n\n${saved}`);
    },
  );
});
