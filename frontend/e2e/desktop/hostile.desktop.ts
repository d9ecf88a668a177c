import { describe, expect, it } from "vitest";
import { Key, TREE_ROW, sharedApp, type DesktopApp } from "./app";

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

// Longest the window may go without drawing a frame. The aim is a second; the
// test leaves room for a loaded machine, while a note that holds the window
// stops it for minutes.
const LONGEST_FRAME_MS = 5000;

/** From now on, the longest wait between two frames the page draws goes into `window.longestFrame`. */
const watchFrames = (app: DesktopApp) =>
  app.run(`
    window.longestFrame = 0;
    let last = performance.now();
    const frame = (now) => {
      window.longestFrame = Math.max(window.longestFrame, now - last);
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`);

/** The longest wait between two frames since `watchFrames`, the one still running included. */
const longestFrame = (app: DesktopApp) =>
  app.run<number>(
    "return new Promise((done) => requestAnimationFrame(() => done(window.longestFrame)));",
  );

const notice = '[data-testid="plain-notice"]';

describe("notes that would hold the window", () => {
  const desktop = sharedApp({ vault: NOTES });

  it.each([
    ["Deep list", "deep", "deeper than the rich editor reads"],
    ["Deep quotes", "deep", "deeper than the rich editor reads"],
    ["One line", "large", "This note is large"],
  ])(
    "opens %s in the plain text view with the reason, the window drawing on",
    async (row, reason, text) => {
      const { app } = desktop;
      await watchFrames(app);
      await app.click(TREE_ROW, { text: row });
      await app.find(`${notice}[data-reason="${reason}"]`, { text });
      await app.find('[data-testid="text-view"] .cm-line');
      expect(await longestFrame(app)).toBeLessThan(LONGEST_FRAME_MS);
    },
  );

  it("keeps a note with a line of megabytes in the text view when switched to the rich editor, saying why", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "One line" });
    await app.find(`${notice}[data-reason="large"]`);
    await watchFrames(app);
    await app.press(Key.Control, ".");
    await app.find(`${notice}[data-reason="long-line"]`, {
      text: "longer than the rich editor reads",
    });
    await app.find('[data-testid="text-view"] .cm-line');
    expect(await app.query(".ProseMirror")).toBeNull();
    expect(await longestFrame(app)).toBeLessThan(LONGEST_FRAME_MS);
  });

  it("shows a formula too slow to draw as its source, with the reason, the window drawing on", async () => {
    const { app } = desktop;
    await watchFrames(app);
    await app.click(TREE_ROW, { text: "Deep formula" });
    await app.find(".ProseMirror", { text: "After the formula." });
    const message = await app.find(".slow-drawing-message", {
      text: "This formula takes too long to draw",
      timeoutMs: 20_000,
    });
    expect(message).toBeTruthy();
    expect(
      await app.run<string>(
        "return document.querySelector('.slow-drawing-source').textContent.slice(0, 12);",
      ),
    ).toBe("\\frac{\\frac{");
    expect(await app.query("math-div")).toBeNull();
    expect(await longestFrame(app)).toBeLessThan(LONGEST_FRAME_MS);
  });
});
