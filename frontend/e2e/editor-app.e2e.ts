// The rich editor inside the application: links between notes and saving around a tab close.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import {
  EXAMPLE_NOTE_NAME,
  EXAMPLE_NOTE_TEXT,
} from "../src/bridge/exampleNote";
import { launchBrowser, openApp, withModule } from "./browser";
import { longTest } from "./deadline";

const VAULT = "/home/tester/Documents/Quillory";
// Paragraphs of a few lines each, between headings and code, as in a manual.
const LONG_PARAGRAPHS = Array.from(
  { length: 90 },
  (_, i) =>
    `Paragraph ${i} of the manual says what the next example does, in words that\nfill a line of the page, then a second one and a third line besides.`,
);
const LONG_NOTE = `${LONG_PARAGRAPHS.map((p, i) => `## Part ${i}\n\n${p}\n\n\`\`\`js\nrun(${i});\n\`\`\``).join("\n\n")}\n`;

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchBrowser();
  const context = await browser.newContext({
    viewport: { width: 1100, height: 700 },
  });
  page = await openApp(context, {
    files: {
      [`${VAULT}/Plan B.md`]: "# Plan B\n",
      [`${VAULT}/Plan.md`]: "# Plan\n",
      [`${VAULT}/Links.md`]: "# Links\n\nSee [[Plan]] first.\n",
      [`${VAULT}/Quick.md`]: "# Quick\n",
      [`${VAULT}/Long normal.md`]: LONG_NOTE,
      [`${VAULT}/Long paragraph.md`]: LONG_NOTE,
      [`${VAULT}/${EXAMPLE_NOTE_NAME}`]: EXAMPLE_NOTE_TEXT,
    },
  });
});

afterAll(async () => {
  await browser?.close();
});

const open = (name: string) =>
  withModule(
    page,
    "/src/tabs/openFile.ts",
    `mod.openFile({ file_path: ${JSON.stringify(`${VAULT}/${name}`)}, file_name: ${JSON.stringify(name)}, is_dir: false });`,
  );
const activeTab = () =>
  page.evaluate(
    () =>
      document.querySelector(".tab-item-active")?.getAttribute("title") ?? "",
  );
const fileText = (name: string) =>
  page.evaluate(
    (p) => window.__QUILLORY_FAKE__.files.get(p),
    `${VAULT}/${name}`,
  );

describe("the rich editor in the application", () => {
  it("opens the note a wikilink names exactly, not one whose name only starts the same", async () => {
    await open("Links.md");
    const link = page.locator('.ProseMirror a[href="wikilink://Plan"]');
    await link.waitFor();
    await link.click();
    await expect.poll(activeTab).toContain("Plan.md");
    expect(await activeTab()).not.toContain("Plan B.md");
  });

  it("keeps a view that fails inside the editor area: the window stays, another tab shows, and it can be tried again", async () => {
    await open("Links.md");
    await page.locator(".ProseMirror h1", { hasText: "Links" }).waitFor();
    await open("Plan.md");
    await page.locator(".ProseMirror h1", { hasText: "Plan" }).waitFor();
    // Something outside React takes a node of the view away (as a stray script or
    // widget may); React's next change of the view then fails to insert beside it.
    await page.locator(".backlinks").waitFor();
    await page.evaluate(() => document.querySelector(".backlinks")?.remove());
    await withModule(
      page,
      "/src/state/store.ts",
      `mod.useAppStore.getState().setTabEditorMode(${JSON.stringify(`${VAULT}/Plan.md`)}, "md-text");`,
    );
    await page.locator('[data-testid="editor-area-failed"]').waitFor();
    expect(await page.locator('[data-testid="main-area"]').count()).toBe(1);
    expect(await page.getByRole("treeitem", { name: "Links" }).count()).toBe(1);

    await page.locator(".tab-item", { hasText: "Links" }).click();
    await page.locator(".ProseMirror h1", { hasText: "Links" }).waitFor();
    await page.locator(".tab-item", { hasText: "Plan" }).first().click();
    await page.locator('[data-testid="editor-area"]').waitFor();
    if (
      (await page.locator('[data-testid="editor-area-failed"]').count()) > 0
    ) {
      await page.getByRole("button", { name: "Try again" }).click();
    }
    await expect
      .poll(() => page.locator('[data-testid="editor-area"]').textContent())
      .toContain("Plan");
    expect(
      await page.locator('[data-testid="editor-area-failed"]').count(),
    ).toBe(0);
  });

  it("writes what was typed when the tab is closed at once", async () => {
    await open("Quick.md");
    await page.locator(".ProseMirror h1").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" note");
    await page.keyboard.press("Control+w");
    await expect.poll(() => fileText("Quick.md")).toBe("# Quick note\n");
  });

  // The application's own mode last, for the tests after.
  it.each([
    ["paragraph", "\n\n"],
    ["normal", "\n"],
  ])(
    "types where the caret is after End and Enter (%s mode) in a paragraph scrolled out of view",
    longTest(2),
    async (mode, gap) => {
      await withModule(
        page,
        "/src/state/store.ts",
        `mod.useAppStore.getState().setEnterMode(${JSON.stringify(mode)});`,
      );
      const name = `Long ${mode}.md`;
      await open(name);
      const editor = page.locator(".ProseMirror", { hasText: "Part 89" });
      await editor.focus();
      await page.mouse.move(600, 400);
      const tries = [3, 10, 17, 24, 31, 38, 45, 52];
      for (const [k, i] of tries.entries()) {
        // The caret at the end of the paragraph (again, until the editor has taken it
        // and keeps it), then the page scrolled away and the keys at once.
        const paragraph = editor.locator("> p", {
          hasText: `Paragraph ${i} of`,
        });
        await expect
          .poll(() =>
            paragraph.evaluate((p) => {
              const sel = getSelection()!;
              const last = p.lastChild!;
              if (
                sel.isCollapsed &&
                sel.focusNode === last &&
                sel.focusOffset === last.textContent!.length
              )
                return true;
              p.scrollIntoView({ block: "center" });
              const range = document.createRange();
              range.setStart(last, last.textContent!.length);
              sel.removeAllRanges();
              sel.addRange(range);
              return false;
            }),
          )
          .toBe(true);
        await page.mouse.wheel(0, k % 2 ? -2500 : 2500);
        await page.keyboard.press("End");
        await page.keyboard.press("Enter");
        await page.keyboard.type("New words here.");
      }
      let expected = LONG_NOTE;
      for (const i of tries)
        expected = expected.replace(
          `${LONG_PARAGRAPHS[i]}\n`,
          `${LONG_PARAGRAPHS[i]}${gap}New words here.\n`,
        );
      await expect.poll(() => fileText(name)).toBe(expected);
    },
  );

  it("draws the example note's diagram without growing the window's page, so the page cannot slide while it draws", async () => {
    // Watch every change of the page while the diagram is drawn: the page must stay one
    // window high, and a scroll of the whole page (a wheel over the sidebar, a caret
    // brought into view) must find nothing to move.
    await page.evaluate(() => {
      const seen = { height: 0, top: 0 };
      const root = document.scrollingElement!;
      new MutationObserver(() => {
        seen.height = Math.max(seen.height, root.scrollHeight);
        root.scrollTop = root.scrollHeight;
        seen.top = Math.max(seen.top, root.scrollTop);
      }).observe(document.body, { childList: true, subtree: true });
      (window as unknown as { __drawing: typeof seen }).__drawing = seen;
    });
    await open(EXAMPLE_NOTE_NAME);
    await page
      .locator(".mermaid-diagram-wrapper svg .nodeLabel", {
        hasText: "Publish",
      })
      .waitFor();
    const seen = await page.evaluate(
      () =>
        (window as unknown as { __drawing: { height: number; top: number } })
          .__drawing,
    );
    expect(seen).toEqual({ height: 700, top: 0 });
    expect(
      await page.evaluate(
        () => document.getElementById("root")!.getBoundingClientRect().top,
      ),
    ).toBe(0);
  });
});
