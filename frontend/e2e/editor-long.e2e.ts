// Long notes in the rich editor: the first screen at once, the rest read in the
// parse workers and drawn a step at a time, and every edit as exact as in a
// short note.

import { describe, expect, it } from "vitest";
import { differenceOf } from "../bench/fidelity.mjs";
import { noteUpTo } from "../bench/notes.mjs";
import { withModule } from "./browser";
import {
  callbacksOver,
  countCallbacks,
  flushed,
  lastSaved,
  mount,
  sharedEditorTab,
} from "./editor-helpers";
import { longTest } from "./deadline";

const tab = sharedEditorTab();

const KIB = 1024;
const BUSY = '[data-testid="milkdown-editor"][aria-busy]';
const UNDRAWN = ".ProseMirror[data-undrawn]";
const long = noteUpTo(128 * KIB);
const lastHeading = /## (Section \d+)\n(?![^]*## Section)/.exec(long)![1];

/** Whether the last block holding `text` takes up room in the page. */
const drawn = (page: ReturnType<typeof tab>["page"], text: string) =>
  page
    .locator(".ProseMirror > *", { hasText: text })
    .last()
    .evaluate((el) => getComputedStyle(el).display !== "none");

describe("a note of 128 KB", longTest(4 / 3), () => {
  it("opens whole with nothing written, then draws its blocks to the end", async () => {
    const { page } = tab();
    await mount(page, long);
    await page.locator(BUSY).waitFor({ state: "detached" });
    expect(await page.locator(".ProseMirror h2").count()).toBe(
      long.split("\n## ").length - 1,
    );
    await page.locator(UNDRAWN).waitFor({ state: "detached" });
    expect(await drawn(page, lastHeading)).toBe(true);
    expect(await flushed(page)).toEqual([]);
  });

  it.each([
    ["Mod-ArrowDown", "Control+ArrowDown"],
    ["Ctrl+End", "Control+End"],
  ])(
    "draws the end at once for %s just after opening, and a letter typed there saves only that letter",
    async (_name, keys) => {
      const { page } = tab();
      await mount(page, long);
      await page.locator(BUSY).waitFor({ state: "detached" });
      await page.locator(".ProseMirror").focus();
      await page.keyboard.press(keys);
      await expect.poll(() => drawn(page, lastHeading)).toBe(true);
      await page.keyboard.type("x");
      // The note ends in a table: the caret is in the paragraph the editor keeps after it.
      expect(
        differenceOf(long, (await lastSaved(page)) ?? "", ["x\n", "\nx\n"]),
      ).toBeNull();
    },
  );

  it("draws at once the block of a text something reveals", async () => {
    const { page } = tab();
    await mount(page, long);
    await page.locator(BUSY).waitFor({ state: "detached" });
    // The place of the last block not drawn yet (an attribute set on it would be the editor's to undo).
    const far = await page.evaluate(
      () =>
        [...document.querySelectorAll(".ProseMirror > *")]
          .map((b) => getComputedStyle(b).display === "none")
          .lastIndexOf(true) + 1,
    );
    // A machine quick enough to draw the whole note before the test looks has nothing left to show.
    if (far > 0) {
      const block = `.ProseMirror > :nth-child(${far})`;
      await withModule(
        page,
        "/src/editor/reveal.ts",
        `mod.revealInEditor(document.querySelector(${JSON.stringify(block)}).firstChild);`,
      );
      expect(
        await page
          .locator(block)
          .evaluate((el) => getComputedStyle(el).display),
      ).not.toBe("none");
    }
    await page.locator(UNDRAWN).waitFor({ state: "detached" });
  });
});

/**
 * A long note of 200 code blocks, each after a paragraph, every line starting
 * with `indent` (a space keeps any line from starting a piece of its own).
 */
function codeNote(indent: string, head = ""): string {
  let text = head;
  for (let i = 0; i < 200; i += 1)
    text +=
      `${indent}Paragraph ${i}: ${"some words of the note ".repeat(12)}\n\n` +
      `${indent}\`\`\`js\n${indent}const value${i} = compute(${i}, "text");\n${indent}\`\`\`\n\n`;
  return text;
}

describe("a long note once it is in", longTest(4 / 3), () => {
  it.each([
    ["read in one piece", codeNote(" ")],
    ["read in pieces", codeNote("")],
    [
      "with a link definition at its top",
      codeNote("", "[home]: https://example.org\n\nSee [home].\n\n"),
    ],
  ])(
    "%s: every code block is highlighted, and then nothing runs for it",
    async (_name, text) => {
      const { page } = tab();
      await countCallbacks(page);
      await mount(page, text);
      await page.locator(BUSY).waitFor({ state: "detached" });
      await page.locator(UNDRAWN).waitFor({ state: "detached" });
      const plain = () =>
        page.evaluate(
          () =>
            [...document.querySelectorAll(".ProseMirror pre")].filter(
              (pre) => !pre.querySelector(".token"),
            ).length,
        );
      expect(await page.locator(".ProseMirror pre").count()).toBe(200);
      await expect.poll(plain).toBe(0);
      // Two seconds without a single timer or frame: no loop is left running.
      await expect.poll(() => callbacksOver(page, 2000)).toBe(0);
      expect(await flushed(page)).toEqual([]);
    },
  );
});
