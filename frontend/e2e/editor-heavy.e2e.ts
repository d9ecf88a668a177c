// Diagrams, formulas and the emoji picker in the rich editor, in Chromium.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser } from "./browser";
import {
  caretAtEnd,
  flushed,
  lastSaved,
  mount,
  openEditorPage,
  type EditorTab,
} from "./editor-helpers";

let browser: Browser;
let tab: EditorTab;
const pageErrors: string[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
  tab = await openEditorPage(browser);
  tab.page.on("pageerror", (err) => pageErrors.push(err.message));
});

afterAll(async () => {
  await tab?.close();
  await browser?.close();
});

const fence = (source: string) => `\`\`\`mermaid\n${source}\n\`\`\``;

/** The labels drawn in the diagrams of the note, in document order. */
const drawnLabels = (page: Page) =>
  page
    .locator(".mermaid-diagram-wrapper svg .nodeLabel")
    .evaluateAll((els) => els.map((e) => e.textContent));

describe("diagrams", () => {
  it("draws a flowchart, saves an edit made in its source, and keeps the old one on Escape", async () => {
    const { page } = tab;
    const note = `# Title\n\n${fence("graph TD\n  A-->B")}\n`;
    await mount(page, note);
    await page.locator(".mermaid-diagram-wrapper svg").waitFor();
    expect(await drawnLabels(page)).toEqual(["A", "B"]);
    expect(await flushed(page)).toEqual([]);

    const wrapper = page.locator(".mermaid-diagram-wrapper");
    await wrapper.dblclick();
    const source = page.getByRole("textbox", {
      name: "Mermaid diagram source",
    });
    expect(await source.inputValue()).toBe("graph TD\n  A-->B");
    await source.fill("graph TD\n  A-->C");
    await page.locator(".ProseMirror h1").click();
    await expect.poll(() => drawnLabels(page)).toEqual(["A", "C"]);
    expect(await lastSaved(page)).toBe(
      `# Title\n\n${fence("graph TD\n  A-->C")}\n`,
    );

    await wrapper.dblclick();
    await source.fill("graph TD\n  X-->Y");
    await source.press("Escape");
    await expect.poll(() => drawnLabels(page)).toEqual(["A", "C"]);
    expect((await flushed(page)).length).toBe(1);
    // Mod-Enter stores the edit without leaving the keyboard.
    await wrapper.dblclick();
    await source.fill("graph LR\n  A-->D");
    await source.press("Control+Enter");
    await expect.poll(() => drawnLabels(page)).toEqual(["A", "D"]);
    expect(await lastSaved(page)).toBe(
      `# Title\n\n${fence("graph LR\n  A-->D")}\n`,
    );
  });

  it("keeps a diagram written elsewhere once and as written when text around it is edited", async () => {
    const { page } = tab;
    const note =
      "# Title\n\n````mermaid\ngraph TD\n\n  A-->B\n````\n\nText after.\n";
    await mount(page, note);
    await page.locator(".mermaid-diagram-wrapper svg").waitFor();
    await caretAtEnd(page, "p");
    await page.keyboard.type("x");
    expect(await lastSaved(page)).toBe(note.replace("after.", "after.x"));
  });

  it("shows a source Mermaid cannot read as text and leaves nothing of the failed drawing in the page", async () => {
    const { page } = tab;
    await mount(
      page,
      `# Title\n\n${fence("graph TD\n  A-->")}\n\n${fence("not a diagram at all")}\n`,
    );
    const wrappers = page.locator(".mermaid-diagram-wrapper");
    await expect
      .poll(() => wrappers.evaluateAll((els) => els.map((e) => e.textContent)))
      .toEqual(["graph TD\n  A-->", "not a diagram at all"]);
    expect(await page.locator(".mermaid-diagram-wrapper svg").count()).toBe(0);
    expect(
      await page
        .locator('body > [id^="dmermaid"], body > svg[id^="mermaid"]')
        .count(),
    ).toBe(0);
    expect(await flushed(page)).toEqual([]);
  });

  it("puts nothing active into the page from labels, click lines or a pasted diagram's id", async () => {
    const { page } = tab;
    const hostile = [
      '%%{init: {"securityLevel": "loose"}}%%',
      "graph TD",
      '  A["<img src=x onerror=window.hit=1>A"] --> B["<a href=\'javascript:window.hit=2\'>B</a>"]',
      '  click A href "javascript:window.hit=3"',
      "  click B callback",
    ].join("\n");
    await mount(page, `# Title\n\n${fence(hostile)}\n\nEnd.\n`);
    await page.locator(".mermaid-diagram-wrapper svg").waitFor();
    // A diagram pasted from elsewhere brings its own id.
    await caretAtEnd(page, "p");
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData(
        "text/html",
        `<div data-type="diagram" data-id='x"&gt;&lt;img src=x onerror=window.hit=4&gt; #a .b' data-value="graph TD; P-->Q">graph TD; P-->Q</div>`,
      );
      document.querySelector(".ProseMirror")!.dispatchEvent(
        new ClipboardEvent("paste", {
          clipboardData: data,
          bubbles: true,
          cancelable: true,
        }),
      );
    });
    await expect
      .poll(() => page.locator(".mermaid-diagram-wrapper svg").count())
      .toBe(2);

    const url = page.url();
    for (const label of ["A", "B", "P"])
      await page
        .locator(".mermaid-diagram-wrapper .node", { hasText: label })
        .first()
        .click();
    const found = await page.evaluate(() => {
      const active: string[] = [];
      for (const el of document.querySelectorAll(
        ".mermaid-diagram-wrapper *",
      )) {
        for (const attr of el.attributes) {
          const value = attr.value.trim().toLowerCase();
          if (attr.name.startsWith("on") || value.startsWith("javascript:"))
            active.push(`${el.localName} ${attr.name}`);
        }
        if (el.localName === "script" || el.localName === "iframe")
          active.push(el.localName);
      }
      const ids = [
        ...document.querySelectorAll(".mermaid-diagram-wrapper svg"),
      ].map((svg) => svg.id);
      return { active, ids, hit: (window as unknown as { hit?: number }).hit };
    });
    expect(found.active).toEqual([]);
    expect(found.hit).toBeUndefined();
    expect(found.ids).toHaveLength(2);
    for (const id of found.ids)
      expect(id).toMatch(/^mermaid-svg-[A-Za-z0-9_-]+$/);
    expect(page.url()).toBe(url);
  });

  it("opens the source of a diagram made from the slash menu at once and saves it left empty as an empty fence", async () => {
    const { page } = tab;
    await mount(page, `# Title\n\n${fence("graph TD\n  A-->B")}\n\nText\n`);
    await caretAtEnd(page, "p");
    // At a typist's pace: keys sent in the same frame as the new paragraph can land before it.
    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("/mermaid", { delay: 20 });
    await page.locator('.slash-menu[data-show="true"]').waitFor();
    await page.keyboard.press("Enter");
    const focused = () =>
      page.evaluate(() => document.activeElement?.getAttribute("aria-label"));
    await expect.poll(focused).toBe("Mermaid diagram source");
    await page.locator(".ProseMirror h1").click();
    expect(await lastSaved(page)).toBe(
      `# Title\n\n${fence("graph TD\n  A-->B")}\n\nText\n\n\`\`\`mermaid\n\`\`\`\n`,
    );
  });
});

/** The rendered markup of each formula's display element (MathLive draws into a shadow root). */
const renderedFormulas = (page: Page) =>
  page
    .locator("math-span, math-div")
    .evaluateAll((els) =>
      els.map((el) => el.shadowRoot?.querySelector(".ML__latex") !== null),
    );

/** Double-clicks a formula and waits until its math field has the keyboard (MathLive takes it a moment later). */
async function editFormula(page: Page, selector: string): Promise<void> {
  await page.locator(selector).first().dblclick();
  await expect
    .poll(() => page.evaluate(() => document.activeElement?.localName))
    .toBe("math-field");
}

describe("formulas", () => {
  it("draws inline and block formulas, turns a typed formula into one and leaves two prices as text", async () => {
    const { page } = tab;
    await mount(page, "# Title\n\nSum $a+b$ here.\n\n$$\n\\frac{1}{2}\n$$\n");
    await expect.poll(() => renderedFormulas(page)).toEqual([true, true]);
    expect(
      await page.locator(".mathlive-nodeview--inline").getAttribute("title"),
    ).toBe("Double-click to edit formula");
    expect(await flushed(page)).toEqual([]);

    await caretAtEnd(page, "p");
    await page.keyboard.type(" Then $x^2$ and $5 and $6 too");
    await expect
      .poll(() => page.locator(".mathlive-nodeview--inline").count())
      .toBe(2);
    expect(
      await page.locator(".ProseMirror p").first().textContent(),
    ).toContain("and $5 and $6 too");
    expect(await lastSaved(page)).toBe(
      "# Title\n\nSum $a+b$ here. Then $x^2$ and \\$5 and \\$6 too\n\n$$\n\\frac{1}{2}\n$$\n",
    );
  });

  it("shows an aligned block with one row per line and stores its rows with separators", async () => {
    const { page } = tab;
    const aligned = "\\begin{aligned}\na &= b\nc &= d\n\\end{aligned}";
    await mount(
      page,
      `# Title\n\n$$\n${aligned}\n$$\n\n$$\n\\begin{aligned}\na &= b \\\\\nc &= d\n\\end{aligned}\n$$\n`,
    );
    await expect.poll(() => renderedFormulas(page)).toEqual([true, true]);
    const shown = await page
      .locator("math-div")
      .evaluateAll((els) => els.map((el) => el.textContent));
    expect(shown).toEqual([
      "\\begin{aligned}\na &= b \\\\\nc &= d\n\\end{aligned}",
      "\\begin{aligned}\na &= b \\\\\nc &= d\n\\end{aligned}",
    ]);
    const [one, two] = await page
      .locator("math-div")
      .evaluateAll((els) => els.map((el) => el.getBoundingClientRect().height));
    expect(one).toBeCloseTo(two, 0);
    // Opening the field and leaving it without an edit changes nothing.
    await editFormula(page, ".mathlive-nodeview--block");
    const field = page.locator("math-field");
    expect(await field.evaluate((f) => (f as HTMLInputElement).value)).toMatch(
      /a\s*&\s*=\s*b\s*\\\\\s*c/,
    );
    await page.locator(".ProseMirror h1").click();
    await field.waitFor({ state: "detached" });
    expect(await flushed(page)).toEqual([]);
  });

  it("commits an inline formula on Enter, takes Enter in a block as a new row and Mod-Enter as the commit, and drops an edit on Escape", async () => {
    const { page } = tab;
    await mount(page, "# Title\n\nSee $a$ here.\n\n$$\nx\n$$\n");
    await expect.poll(() => renderedFormulas(page)).toEqual([true, true]);
    const field = page.locator("math-field");

    await editFormula(page, ".mathlive-nodeview--inline");
    await page.keyboard.type("+c");
    await page.keyboard.press("Escape");
    await field.waitFor({ state: "detached" });
    expect(await flushed(page)).toEqual([]);

    await editFormula(page, ".mathlive-nodeview--inline");
    await page.keyboard.press("End");
    await page.keyboard.type("+c");
    await page.keyboard.press("Enter");
    await field.waitFor({ state: "detached" });
    expect(await lastSaved(page)).toBe(
      "# Title\n\nSee $a+c$ here.\n\n$$\nx\n$$\n",
    );

    await editFormula(page, ".mathlive-nodeview--block");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("y");
    expect(await field.count()).toBe(1);
    await page.keyboard.press("Control+Enter");
    await field.waitFor({ state: "detached" });
    const saved = (await lastSaved(page))!;
    expect(saved.startsWith("# Title\n\nSee $a+c$ here.\n\n$$\n")).toBe(true);
    expect(saved).toMatch(/x[\s\S]*\\\\[\s\S]*y/);
  });

  it("opens nothing for a file: link in a formula or a diagram, and sends a web link to the system browser", async () => {
    // Over the desktop bridge, so the calls to the system browser can be seen.
    const desktop = await openEditorPage(browser, {});
    const { page } = desktop;
    try {
      const links = fence(
        'graph LR\n  A --> B\n  click A href "file:///etc/passwd"\n  click B href "https://example.com/d"',
      );
      await mount(
        page,
        `# Title\n\nA $\\href{file:///etc/passwd}{secret}$ and $\\href{https://example.com/}{web}$ link.\n\n${links}\n`,
      );
      // MathLive draws no link to a file: address; the formula shows as its source instead.
      await expect.poll(() => renderedFormulas(page)).toEqual([false, true]);
      await page.evaluate(() => {
        const w = window as unknown as { navigated: string[] };
        w.navigated = [];
        document.addEventListener("link-navigate", (e) =>
          w.navigated.push((e as CustomEvent).detail.href),
        );
      });
      const url = page.url();
      const shellOpened = () =>
        page.evaluate(() =>
          (
            window as unknown as {
              __QUILLORY_FAKE__: {
                calls: { cmd: string; args: { path?: string } }[];
              };
            }
          ).__QUILLORY_FAKE__.calls
            .filter((c) => c.cmd === "plugin:shell|open")
            .map((c) => c.args.path),
        );
      for (const formula of await page
        .locator(".mathlive-nodeview--inline")
        .all())
        await formula.click();
      for (const label of ["A", "B"])
        await page
          .locator(".mermaid-diagram-wrapper .node", { hasText: label })
          .click();
      // Clicking a link inside the math field follows it.
      for (const nth of [0, 1]) {
        await editFormula(page, `.mathlive-nodeview--inline >> nth=${nth}`);
        const field = page.locator("math-field");
        // MathLive draws the file: link as a "no entry" sign; the web link as its text.
        const box = (await field.locator(".ML__latex").boundingBox())!;
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await page.keyboard.press("Escape");
        await field.waitFor({ state: "detached" });
      }
      expect(await shellOpened()).toEqual([
        "https://example.com/d",
        "https://example.com/",
      ]);
      expect(
        await page.evaluate(
          () => (window as unknown as { navigated: string[] }).navigated,
        ),
      ).toEqual([]);
      expect(page.url()).toBe(url);
      expect(await flushed(page)).toEqual([]);
    } finally {
      await desktop.close();
    }
  });
});

describe("emoji", () => {
  const options = (page: Page) =>
    page.getByRole("listbox", { name: "Emoji" }).getByRole("option");

  it("offers at most eight emoji for a typed name and puts the chosen one in its place", async () => {
    const { page } = tab;
    await mount(page, "# Title\n\nHello :wave:\n");
    await caretAtEnd(page, "p");
    await page.keyboard.type(" :smi");
    await expect.poll(() => options(page).count()).toBe(8);
    const names = await options(page).evaluateAll((els) =>
      els.map((e) => e.textContent),
    );
    for (const name of names) expect(name).toContain("smi");
    expect(await options(page).first().getAttribute("aria-selected")).toBe(
      "true",
    );
    await page.keyboard.press("ArrowUp");
    expect(await options(page).last().getAttribute("aria-selected")).toBe(
      "true",
    );
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const chosen = (await options(page)
      .nth(1)
      .locator(".emoji-char")
      .textContent())!;
    await page.keyboard.press("Enter");
    await expect.poll(() => options(page).count()).toBe(0);
    expect(await lastSaved(page)).toBe(`# Title\n\nHello :wave: ${chosen}\n`);

    // A click picks one too, and the editor keeps the focus.
    await page.keyboard.type(" :rocke");
    await options(page).first().click();
    expect(
      await page.evaluate(() =>
        document.activeElement?.classList.contains("ProseMirror"),
      ),
    ).toBe(true);
    expect(await lastSaved(page)).toBe(
      `# Title\n\nHello :wave: ${chosen} 🚀\n`,
    );
  });

  it.each([
    [
      ":+1",
      (names: string[]) =>
        names.length > 0 && names.every((n) => n.includes("+1")),
    ],
    [`:${"a".repeat(33)}`, (names: string[]) => names.length === 0],
    [":zzzq", (names: string[]) => names.length === 0],
  ])("typing %s lists only names containing it", async (typed, ok) => {
    const { page } = tab;
    await mount(page, "# Title\n\nHello :wave:\n");
    await caretAtEnd(page, "p");
    await page.keyboard.type(` ${typed}`);
    // The picker follows the editor as it takes the text.
    await expect.poll(() => lastSaved(page)).toContain(typed);
    const names = await options(page).evaluateAll((els) =>
      els.map((e) => e.textContent ?? ""),
    );
    expect(ok(names)).toBe(true);
    await page.keyboard.press("Escape");
    expect(await options(page).count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it("brings the emoji picker with the first name typed, and a name typed in full becomes its emoji", async () => {
    const { page } = tab;
    await mount(page, "# Title\n\nPlain text.\n");
    await caretAtEnd(page, "p");
    await page.keyboard.type(" :rocke");
    await expect.poll(() => options(page).count()).toBe(1);
    await page.keyboard.press("Enter");
    await page.keyboard.type(" done :smile: and :nosuchname:");
    expect(await lastSaved(page)).toBe(
      "# Title\n\nPlain text. 🚀 done 😄 and :nosuchname:\n",
    );
  });
});

describe("formulas and diagrams in a note that had none", () => {
  const focused = (page: Page) =>
    page.evaluate(
      () =>
        document.activeElement?.getAttribute("aria-label") ??
        document.activeElement?.localName,
    );

  it("draws a formula typed between dollar signs and a diagram typed as a fence once their groups are in", async () => {
    const { page } = tab;
    await mount(page, "# Title\n\nPlain text.\n");
    await caretAtEnd(page, "p");
    await page.keyboard.type(" Sum $a+b$ here.");
    // The first formula sends for the math group, which the test server builds on request.
    await expect
      .poll(() => renderedFormulas(page), { timeout: 60_000 })
      .toEqual([true]);

    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("```mermaid", { delay: 20 });
    await expect
      .poll(() => focused(page), { timeout: 60_000 })
      .toBe("Mermaid diagram source");
    await page.keyboard.type("graph TD\nA-->B");
    await page.keyboard.press("Control+Enter");
    // Mermaid too comes with the first diagram drawn.
    await expect
      .poll(() => drawnLabels(page), { timeout: 60_000 })
      .toEqual(["A", "B"]);
    expect(await lastSaved(page)).toBe(
      "# Title\n\nPlain text. Sum $a+b$ here.\n\n```mermaid\ngraph TD\nA-->B\n```\n",
    );
    expect(pageErrors).toEqual([]);
  });
});
