import { describe, expect, it } from "vitest";
import { Key, TREE_ROW, sharedApp } from "./app";

const frac = (depth: number) => {
  let latex = "x";
  for (let i = 0; i < depth; i += 1) latex = `\\frac{${latex}}{y}`;
  return latex;
};

const NOTES = {
  "Deep list.md": `${"- ".repeat(10_000)}x\n`,
  "Deep quotes.md": `${">".repeat(10_000)} x\n`,
  "One line.md": "word ".repeat(1024 * 1024),
  "Deep formula.md": `# Formula\n\n$$\n${frac(2000)}\n$$\n\nAfter the formula.\n`,
};

// How long the window goes without drawing meanwhile is the hostile notes bench's
// figure (bench/hostile.desktop-bench.ts); a note that held the window would keep
// the reason from showing within the suite's deadline.

const notice = '[data-testid="plain-notice"]';

describe("notes that would hold the window", () => {
  const desktop = sharedApp({ vault: NOTES });

  it.each([
    ["Deep list", "deep", "deeper than the rich editor reads"],
    ["Deep quotes", "deep", "deeper than the rich editor reads"],
    ["One line", "large", "This note is large"],
  ])(
    "opens %s in the plain text view with the reason",
    async (row, reason, text) => {
      const { app } = desktop;
      await app.click(TREE_ROW, { text: row });
      await app.find(`${notice}[data-reason="${reason}"]`, { text });
      await app.find('[data-testid="text-view"] .cm-line');
    },
  );

  it("keeps a note with a line of megabytes in the text view when switched to the rich editor, saying why", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "One line" });
    await app.find(`${notice}[data-reason="large"]`);
    await app.press(Key.Control, ".");
    await app.find(`${notice}[data-reason="long-line"]`, {
      text: "longer than the rich editor reads",
    });
    await app.find('[data-testid="text-view"] .cm-line');
    expect(await app.query(".ProseMirror")).toBeNull();
  });

  it("shows a formula too slow to draw as its source, with the reason", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Deep formula" });
    await app.find(".ProseMirror", { text: "After the formula." });
    const message = await app.find(".slow-drawing-message", {
      text: "This formula takes too long to draw",
    });
    expect(message).toBeTruthy();
    expect(
      await app.run<string>(
        "return document.querySelector('.slow-drawing-source').textContent.slice(0, 12);",
      ),
    ).toBe("\\frac{\\frac{");
    expect(await app.query("math-div")).toBeNull();
  });
});
