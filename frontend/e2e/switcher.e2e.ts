import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  answered,
  browserForFile,
  nothingHappensFor,
  openApp,
  pauseClock,
} from "./browser";
import { caretAtEnd } from "./editor-helpers";

const browser = browserForFile();
const VAULT = "/home/tester/Documents/Quillory";

const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const f = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const fileText = (page: Page, name: string) =>
  fake<string | undefined>(
    page,
    `return f.files.get(${JSON.stringify(`${VAULT}/${name}`)});`,
  );
const switcher = (page: Page) =>
  page.getByRole("dialog", { name: "Search files or commands..." });
const options = (page: Page) => switcher(page).getByRole("option");

describe("the quick switcher", () => {
  it("finds a note by part of its name and opens it, and runs a command found by two words", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: {
        [`${VAULT}/Weekly Review.md`]: "# Review\n",
        [`${VAULT}/Plan.md`]: "# Plan\n",
      },
    });
    await page.keyboard.press("Control+p");
    await expect
      .poll(() => options(page).first().textContent())
      .toMatch(/^Settings/);
    await page.keyboard.type("week");
    await expect
      .poll(() => options(page).allTextContents())
      .toEqual(["Weekly Review.mdWeekly Review.md"]);
    // Each search asks for names only; keys that come slowly may each start one.
    const searches = await fake<unknown[]>(
      page,
      "return f.calls.filter((c) => c.cmd === 'find_files').map((c) => c.args);",
    );
    expect(searches.at(-1)).toEqual({
      path: `${VAULT}/`,
      name: "week",
      withTexts: false,
    });
    expect(
      searches.filter(
        (args) => (args as { withTexts?: unknown }).withTexts !== false,
      ),
    ).toEqual([]);
    await page.keyboard.press("Enter");
    await expect(switcher(page).count()).resolves.toBe(0);
    await page
      .locator(".tab-item-active", { hasText: "Weekly Review" })
      .waitFor();

    await page.keyboard.press("Control+p");
    await expect
      .poll(() => options(page).first().textContent())
      .toMatch(/^Settings/);
    await page.keyboard.type("tog side");
    await expect
      .poll(() => options(page).allTextContents())
      .toEqual([expect.stringMatching(/^Toggle Sidebar/)]);
    await page.keyboard.press("Enter");
    await expect
      .poll(() => page.getByTestId("sidebar").getAttribute("class"))
      .toContain("sidebar-collapsed");

    // Escape closes without choosing; the arrows wrap.
    await page.keyboard.press("Control+p");
    await expect
      .poll(() => options(page).first().textContent())
      .toMatch(/^Settings/);
    // The whole list is there before the arrow wraps round to its end.
    await expect
      .poll(() => options(page).last().textContent())
      .toMatch(/^Feedback/);
    await page.keyboard.press("ArrowUp");
    await expect
      .poll(() =>
        switcher(page).locator('[aria-selected="true"]').textContent(),
      )
      .toMatch(/^Feedback/);
    await page.keyboard.press("Escape");
    await expect(switcher(page).count()).resolves.toBe(0);
    await context.close();
  });
});

describe("backlinks", () => {
  it("lists the notes that link to the open one and opens them", async () => {
    const context = await browser().newContext();
    const files = {
      [`${VAULT}/Plan.md`]: "# Plan\n",
      [`${VAULT}/Monday.md`]: "Worked on [[Plan]] today.",
      [`${VAULT}/Tuesday.md`]: "See [the plan](Plan.md).",
      [`${VAULT}/Wednesday.md`]: "Nothing about [[plan]] here, in lower case.",
      [`${VAULT}/Plan notes.md`]: "About [[Plan|the plan]].",
    };
    const page = await openApp(context, { files });
    await page.getByRole("treeitem", { name: "Plan", exact: true }).click();
    const panel = page.getByRole("region", { name: "Backlinks" });
    await expect
      .poll(() => panel.getByRole("button").first().textContent())
      .toBe("3 Backlinks");
    expect(await panel.getByRole("listitem").allTextContents()).toEqual([
      "Monday.md",
      "Tuesday.md",
      "Plan notes.md",
    ]);
    await panel.getByRole("button", { name: "Monday.md" }).click();
    await page.locator(".tab-item-active", { hasText: "Monday" }).waitFor();
    // Monday has no backlinks, so the panel goes.
    await expect
      .poll(() => page.getByRole("region", { name: "Backlinks" }).count())
      .toBe(0);

    // Plan's answer comes late, once Monday is shown again: it is not Monday's.
    await fake(page, "f.delay.find_files = 400;");
    await page.getByRole("treeitem", { name: "Plan", exact: true }).click();
    await page.locator(".tab-item-active", { hasText: "Plan" }).waitFor();
    await fake(page, "f.delay.find_files = 0;");
    await page.locator(".tab-item", { hasText: "Monday" }).click();
    await answered(page, "find_files");
    expect(await page.getByRole("region", { name: "Backlinks" }).count()).toBe(
      0,
    );
    await context.close();
  });
});

describe("the raw-Markdown panel", () => {
  it("edits the open note, the rich editor following, and keeps an edit on its own note across a tab switch", async () => {
    const context = await browser().newContext({
      viewport: { width: 1200, height: 800 },
    });
    const page = await openApp(context, {
      files: {
        [`${VAULT}/Plan.md`]: "# Plan\n",
        [`${VAULT}/Other.md`]: "# Other\n",
      },
    });
    await page.getByRole("treeitem", { name: "Plan" }).click();
    await page.locator(".ProseMirror", { hasText: "Plan" }).waitFor();
    await page.keyboard.press("Control+;");
    const raw = page.getByRole("textbox", { name: "Raw Markdown" });
    await expect.poll(() => raw.inputValue()).toBe("# Plan\n");

    await raw.press("End");
    await raw.pressSequentially("\nWritten in the raw panel.");
    await expect
      .poll(() => fileText(page, "Plan.md"))
      .toBe("# Plan\n\nWritten in the raw panel.");
    await page
      .locator(".ProseMirror", { hasText: "Written in the raw panel." })
      .waitFor();

    // Typed, then another tab at once: the edit still lands in Plan.md, not in Other.md.
    await raw.pressSequentially(" More.");
    await page.getByRole("treeitem", { name: "Other" }).click();
    await expect
      .poll(() => fileText(page, "Plan.md"))
      .toBe("# Plan\n\nWritten in the raw panel. More.");
    await expect.poll(() => raw.inputValue()).toBe("# Other\n");
    expect(await fileText(page, "Other.md")).toBe("# Other\n");
    await context.close();
  });

  it("starts from the editor's last keys when it is shown and when it takes the focus, so an edit in it keeps them", async () => {
    const context = await browser().newContext({
      viewport: { width: 1200, height: 800 },
    });
    // The page's timers run only when the test says: the editor reports
    // nothing by itself, as when the panel is reached right after a key.
    await context.clock.install();
    const page = await openApp(context, {
      files: { [`${VAULT}/Plan.md`]: "# Plan\n\nfirst\n" },
    });
    await page.getByRole("treeitem", { name: "Plan" }).click();
    await caretAtEnd(page, "p");
    await pauseClock(page);
    const raw = page.getByRole("textbox", { name: "Raw Markdown" });

    await page.keyboard.type("1");
    await page.keyboard.press("Control+;");
    await expect.poll(() => raw.inputValue()).toBe("# Plan\n\nfirst1\n");

    await caretAtEnd(page, "p");
    await page.keyboard.type("2");
    await raw.focus();
    expect(await raw.inputValue()).toBe("# Plan\n\nfirst12\n");
    await raw.press("Control+End");
    await raw.pressSequentially("Raw.");
    await page.clock.resume();
    await expect
      .poll(() => fileText(page, "Plan.md"))
      .toBe("# Plan\n\nfirst12\nRaw.");
    await context.close();
  });

  it("never writes into a picture or a note that could not be read", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, {
      files: {
        [`${VAULT}/pic.png`]: "PNG bytes",
        [`${VAULT}/Broken.md`]: "lost if overwritten",
      },
      fail: { read_file: "IO error: Input/output error (os error 5)" },
    });
    await page.keyboard.press("Control+;");
    const raw = page.getByRole("textbox", { name: "Raw Markdown" });
    for (const name of ["pic", "Broken"]) {
      await page.getByRole("treeitem", { name }).click();
      await page.locator(".tab-item-active", { hasText: name }).waitFor();
      await expect.poll(() => raw.getAttribute("readonly")).not.toBeNull();
      await raw.focus();
      await page.keyboard.type("typed");
    }
    await nothingHappensFor(page, 400);
    expect(
      await fake<number>(
        page,
        "return f.calls.filter((c) => c.cmd === 'write_file').length;",
      ),
    ).toBe(0);
    expect(await fileText(page, "pic.png")).toBe("PNG bytes");
    await context.close();
  });

  it("keeps the width it was dragged to across a restart, within 20 to 80 per cent of the window", async () => {
    const context = await browser().newContext({
      viewport: { width: 1000, height: 700 },
    });
    const page = await openApp(context, {
      files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
    });
    await page.keyboard.press("Control+;");
    const panel = page.getByTestId("raw-panel");
    // Slid in: 40 per cent wide at the right edge.
    await expect
      .poll(async () => Math.round((await panel.boundingBox())?.x ?? 0))
      .toBe(600);
    expect(Math.round((await panel.boundingBox())?.width ?? 0)).toBe(400);
    const box = await panel.getByRole("separator").boundingBox();
    await page.mouse.move(box!.x + 3, box!.y + 100);
    await page.mouse.down();
    await page.mouse.move(5, 300, { steps: 5 });
    await page.mouse.up();
    await expect
      .poll(async () => Math.round((await panel.boundingBox())?.width ?? 0))
      .toBe(800);
    expect(
      await page.evaluate(() =>
        localStorage.getItem("quillory.rawMdPanel.widthVw"),
      ),
    ).toBe("80");

    await page.reload();
    await page.locator('[data-testid="main-area"]').waitFor();
    await page.keyboard.press("Control+;");
    await expect
      .poll(async () =>
        Math.round(
          (await page.getByTestId("raw-panel").boundingBox())?.width ?? 0,
        ),
      )
      .toBe(800);
    await context.close();
  });
});
