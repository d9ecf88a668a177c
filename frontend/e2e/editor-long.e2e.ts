// Long notes in the rich editor: the first screen at once, the rest read in the
// parse workers and drawn a step at a time, and every edit as exact as in a
// short note.

import { describe, expect, it } from "vitest";
import { differenceOf } from "../bench/fidelity.mjs";
import { noteUpTo } from "../bench/notes.mjs";
import { withModule } from "./browser";
import { flushed, lastSaved, mount, sharedEditorTab } from "./editor-helpers";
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
    const hidden = await page.evaluate(() => {
      const blocks = [...document.querySelectorAll(".ProseMirror > *")];
      const far = blocks
        .reverse()
        .find((b) => getComputedStyle(b).display === "none");
      far?.setAttribute("data-test-far", "");
      return far !== undefined;
    });
    // A machine quick enough to draw the whole note before the test looks has nothing left to show.
    if (hidden) {
      await withModule(
        page,
        "/src/editor/reveal.ts",
        `mod.revealInEditor(document.querySelector("[data-test-far]").firstChild);`,
      );
      expect(
        await page
          .locator("[data-test-far]")
          .evaluate((el) => getComputedStyle(el).display),
      ).not.toBe("none");
    }
    await page.locator(UNDRAWN).waitFor({ state: "detached" });
  });
});
