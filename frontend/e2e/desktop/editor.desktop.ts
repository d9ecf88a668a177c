import { describe, expect, it } from "vitest";
import {
  Key,
  TREE_ROW,
  intoDatabaseVault,
  ipcTool,
  sharedApp,
  type DesktopApp,
} from "./app";
import { KEYSYM } from "./x11";

// A 1x1 PNG.
const PNG = [
  ...Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==",
    "base64",
  ),
];

/** Pastes a picture into the rich editor, as the clipboard hands one over. */
async function pastePng(app: DesktopApp): Promise<void> {
  await app.run(
    `const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(arguments[0])], "pasted.png", { type: "image/png" }));
    const editor = document.querySelector(".ProseMirror");
    editor.focus();
    editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));`,
    PNG,
  );
}

/** The loaded size of the note's first picture, once it has loaded. */
const pictureWidth = (app: DesktopApp) =>
  app.run<number>(
    "const img = document.querySelector('.quillory-image img'); return img && img.complete ? img.naturalWidth : 0;",
  );

describe("pictures in a database vault", () => {
  const desktop = sharedApp({
    vault: { "Pics.md": "# Pics\n" },
    prepare: intoDatabaseVault,
  });

  it("stores a pasted PNG as a blob and shows it through the image scheme after the note is opened again", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Pics" });
    await app.waitForNote("Pics");
    await app.typeInNote(" and a picture");
    await pastePng(app);
    await expect
      .poll(() =>
        app.run<string | null>(
          "return document.querySelector('.quillory-image img')?.getAttribute('src') ?? null;",
        ),
      )
      .toMatch(
        /^qly-img:\/\/localhost\/_images\/\d{4}-\d{2}-\d{2}\/[0-9a-f]{12}\.png$/,
      );
    await expect.poll(() => pictureWidth(app)).toBe(1);

    // Closed and opened again: the reference was saved and the bytes come from the database.
    await app.press(Key.Control, "w");
    await app.waitForGone(".quillory-image");
    await app.click(TREE_ROW, { text: "Pics" });
    await expect.poll(() => pictureWidth(app)).toBe(1);
    const [saved] = await ipcTool(app.home, [
      { cmd: "read_file", args: { filePath: `${app.vault}/Pics.md` } },
    ]);
    expect((saved as { ok: string }).ok).toMatch(
      /^# Pics and a picture!\[\]\(\/_images\/\d{4}-\d{2}-\d{2}\/[0-9a-f]{12}\.png\)\n$/,
    );
  });
});

describe("closing a tab right after typing", () => {
  const desktop = sharedApp({ vault: { "Quick.md": "# Quick\n" } });

  it("still writes the text to the note", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Quick" });
    await app.waitForNote("Quick");
    await app.typeInNote(" note");
    await app.press(Key.Control, "w");
    await app.waitForFile("Quick.md", "# Quick note\n");
  });
});

describe("typing links, a task and a line break", () => {
  const desktop = sharedApp({ vault: { "Typed.md": "# Typed\n" } });

  it("writes text typed after each kind of link outside it, and the break as a break", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Typed" });
    await app.waitForNote("Typed");
    await app.typeInNote(
      `${Key.Enter}[[Plan]] after${Key.Enter}[[Q|Label]] more${Key.Enter}[x](http://a.example/) tail`,
    );
    await app.press(Key.Shift, Key.Enter);
    await app.typeKeys(`next line${Key.Enter}- [ ] todo`);
    await app.waitForFile(
      "Typed.md",
      "# Typed\n\n[[Plan]] after\n\n[[Q|Label]] more\n\n[x](http://a.example/) tail\\\nnext line\n\n- [ ] todo\n",
    );

    // Opened again, the two lines are still two lines of one paragraph, and the task a task.
    await app.press(Key.Control, "w");
    await app.click(TREE_ROW, { text: "Typed" });
    await app.waitForNote("next line");
    const shown = await app.run<{ breaks: number; tasks: number }>(
      `const p = [...document.querySelectorAll(".ProseMirror p")].find((p) => p.textContent.includes("tail"));
      return { breaks: p ? p.querySelectorAll("br").length : -1, tasks: document.querySelectorAll(".ProseMirror .task-checkbox").length };`,
    );
    expect(shown).toEqual({ breaks: 1, tasks: 1 });
  });
});

describe("breaking a line with Shift+Enter on the keyboard", () => {
  const desktop = sharedApp({
    vault: {
      "New.md": "# New\n\nFirst line\n",
      "Spaces.md": "# Spaces\n\nOne  \ntwo\n\nFirst line\n",
      "Backslash.md": "# Backslash\n\nOne\\\ntwo\n\nFirst line\n",
    },
  });

  it.each([
    ["a note without breaks", "New", "\\"],
    ["a note that breaks lines with two spaces", "Spaces", "  "],
    ["a note that breaks lines with a backslash", "Backslash", "\\"],
  ])(
    "writes the break of %s the way the note writes them",
    async (_kind, name, mark) => {
      const { app } = desktop;
      await app.click(TREE_ROW, { text: name });
      await app.waitForNote("First line");
      const before = app.home.read(app.home.vaultPath(`${name}.md`))!;
      await app.typeInNote("");
      await app.keyOnWindow(KEYSYM.Return, false, true);
      await app.keys("second line");
      await app.waitForFile(
        `${name}.md`,
        before.replace("First line\n", `First line${mark}\nsecond line\n`),
      );
      // Opened again, the two lines are one paragraph with a break.
      await app.press(Key.Control, "w");
      await app.click(TREE_ROW, { text: name });
      await app.waitForNote("second line");
      expect(
        await app.run<number>(
          `return [...document.querySelectorAll(".ProseMirror p")].find((p) => p.textContent.includes("second line")).querySelectorAll("br").length;`,
        ),
      ).toBe(1);
      await app.press(Key.Control, "w");
    },
  );
});

describe("emoji, formulas and diagrams in a note that had none", () => {
  const desktop = sharedApp({ vault: { "Fresh.md": "# Fresh\n\nStart\n" } });

  /** Puts the caret at the end of the note's last paragraph. */
  const caretAtLastParagraph = (app: DesktopApp) =>
    app.run(
      `const editor = document.querySelector(".ProseMirror");
      const p = [...editor.querySelectorAll(":scope > p")].pop();
      editor.focus();
      const range = document.createRange();
      range.selectNodeContents(p);
      range.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(range);`,
    );
  const focused = (app: DesktopApp) =>
    app.run<string | null>(
      "const e = document.activeElement; return e ? e.getAttribute('aria-label') ?? e.localName : null;",
    );

  /**
   * Types `reach` (an input rule, or a slash command picked with Enter), waits for
   * the field of the new block (`field`) to take the keys, types `text` into it and
   * stores it with Ctrl+Enter.
   */
  async function fillIn(
    app: DesktopApp,
    reach: string,
    field: string,
    text: string,
  ): Promise<void> {
    await app.keys(reach);
    if (reach.startsWith("/")) {
      await app.find('.slash-menu[data-show="true"]');
      await app.keyOnWindow(KEYSYM.Return);
    }
    // The first block of a kind waits for its group, which takes a while to load here.
    await expect.poll(() => focused(app)).toBe(field);
    await app.keys(text);
    await app.keyOnWindow(KEYSYM.Return, true);
  }

  it("offers emoji, turns a typed name into its emoji, and makes formulas and a diagram from the keys and the menu", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Fresh" });
    await app.waitForNote("Start");
    await caretAtLastParagraph(app);

    await app.keys(" :rocke");
    await app.find('[role="listbox"][aria-label="Emoji"] [role="option"]');
    await app.keyOnWindow(KEYSYM.Return);
    await app.keys(" :smile: ok");
    await app.waitForFile("Fresh.md", "# Fresh\n\nStart 🚀 😄 ok\n");

    await app.keyOnWindow(KEYSYM.Return);
    await fillIn(app, "$$ ", "math-field", "x");
    await app.waitForGone("math-field");
    await caretAtLastParagraph(app);
    await fillIn(app, "/math", "math-field", "y");
    await app.waitForGone("math-field");
    await caretAtLastParagraph(app);
    await fillIn(app, "/mermaid", "Mermaid diagram source", "graph LR; P-->Q");
    await app.find(".mermaid-diagram-wrapper svg");

    await app.waitForFile(
      "Fresh.md",
      "# Fresh\n\nStart 🚀 😄 ok\n\n$$\nx\n$$\n\n$$\ny\n$$\n\n```mermaid\ngraph LR; P-->Q\n```\n",
    );
  });
});
