import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";
import {
  answered,
  heldCall,
  launchBrowser,
  openApp,
  textView,
  textViewSelection,
  textViewText,
  withModule,
} from "./browser";
import { RICH_EDITOR_LIMIT_BYTES } from "../src/tabs/fileKinds";
import { caretAfter, caretAtEnd } from "./editor-helpers";

let browser: Browser;
const VAULT = "/home/tester/Documents/Quillory";
const FIVE = "one fish, one dog, one cat, one bird, one cow";
const FILES: FakeOptions = {
  files: {
    [`${VAULT}/A.md`]: "# A\n",
    [`${VAULT}/B.md`]: FIVE,
    [`${VAULT}/Parse.md`]: "part parse, parses parsed\n",
    [`${VAULT}/Many.md`]: "na ".repeat(3000) + "end\n",
    [`${VAULT}/work/Plan.md`]: "# Work plan\n",
    [`${VAULT}/home/Plan.md`]: "# Home plan\n",
    [`${VAULT}/Plan.md`]: "# Plan\n",
    [`${VAULT}/C.md`]: "# C\n",
    [`${VAULT}/Links.md`]:
      "See [the C note](C.md) and [nowhere](Missing.md).\n",
    [`${VAULT}/app.js`]: "const x = 1;\n",
    [`${VAULT}/Photo.PNG`]: "not really a picture",
    [`${VAULT}/notes.md.bak`]: "old",
  },
};

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

async function withPage(
  options: FakeOptions,
  run: (page: Page) => Promise<void>,
) {
  const context = await browser.newContext({
    viewport: { width: 1100, height: 700 },
  });
  try {
    await run(await openApp(context, options));
  } finally {
    await context.close();
  }
}

const open = async (page: Page, name: string) => {
  await withModule(
    page,
    "/src/tabs/openFile.ts",
    `mod.openFile({ file_path: ${JSON.stringify(`${VAULT}/${name}`)}, file_name: ${JSON.stringify(name.split("/").pop())}, is_dir: false });`,
  );
};
/** A note changed on disk outside the app, as the shell's watcher reports it. */
const changeOnDisk = (page: Page, name: string, text: string) =>
  page.evaluate(
    ([path, t]) => {
      const fake = window.__QUILLORY_FAKE__;
      fake.files.set(path, t);
      return fake.client.emit("vault:changed", {
        changes: [{ kind: "change", path, isDir: false }],
      });
    },
    [`${VAULT}/${name}`, text],
  );
const tabNames = (page: Page) =>
  page.locator(".tab-item .tab-item-label").allTextContents();
const activeName = (page: Page) =>
  page.locator(".tab-item-active .tab-item-label").textContent();
const commands = (page: Page) =>
  page.evaluate(() => window.__QUILLORY_FAKE__.calls);

describe("the tab bar and its keys", () => {
  it("moves between tabs by keys, wrapping, and ignores positions without a tab", async () => {
    await withPage(FILES, async (page) => {
      for (const n of ["A.md", "B.md", "C.md"]) await open(page, n);
      await expect.poll(() => tabNames(page)).toEqual(["A", "B", "C"]);
      const steps: Array<[string, string]> = [
        ["Control+Shift+BracketRight", "A"],
        ["Control+Shift+BracketLeft", "C"],
        ["Control+2", "B"],
        ["Control+4", "B"],
        ["Control+1", "A"],
      ];
      for (const [keys, expected] of steps) {
        await page.keyboard.press(keys);
        await expect
          .poll(() => activeName(page), { message: keys })
          .toBe(expected);
      }
      await page.keyboard.press("Control+w");
      await expect.poll(() => tabNames(page)).toEqual(["B", "C"]);
      await expect.poll(() => activeName(page)).toBe("B");
    });
  });

  it("keeps the active tab in sight with many open, and tells tabs of the same name apart by their folder", async () => {
    const many: FakeOptions = {
      files: {
        ...FILES.files,
        ...Object.fromEntries(
          Array.from({ length: 12 }, (_, i) => [
            `${VAULT}/A rather long note name ${i + 1}.md`,
            `# Note ${i + 1}\n`,
          ]),
        ),
      },
    };
    await withPage(many, async (page) => {
      const inSight = () =>
        page.evaluate(() => {
          const bar = document
            .querySelector(".tab-bar")!
            .getBoundingClientRect();
          const tab = document
            .querySelector(".tab-item-active")!
            .getBoundingClientRect();
          return tab.left >= bar.left - 1 && tab.right <= bar.right + 1;
        });
      for (let i = 1; i <= 12; i++)
        await open(page, `A rather long note name ${i}.md`);
      await expect
        .poll(() => activeName(page))
        .toBe("A rather long note name 12");
      expect(await inSight()).toBe(true);
      for (const keys of ["Control+1", "Control+Shift+BracketLeft"]) {
        await page.keyboard.press(keys);
        await expect.poll(inSight, { message: keys }).toBe(true);
      }

      for (const n of ["work/Plan.md", "home/Plan.md", "Plan.md", "A.md"])
        await open(page, n);
      const labels = await page
        .locator(".tab-item")
        .evaluateAll((tabs) =>
          tabs
            .slice(-4)
            .map((t) => [
              t.querySelector(".tab-item-label")!.textContent,
              t.querySelector(".tab-item-folder")?.textContent ?? null,
              t.getAttribute("title"),
            ]),
        );
      expect(labels).toEqual([
        ["Plan", "work", "work/Plan.md"],
        ["Plan", "home", "home/Plan.md"],
        ["Plan", "Quillory", "Plan.md"],
        ["A", null, "A.md"],
      ]);
    });
  });

  it("closes an inactive tab by middle click without activating it, and by its menu", async () => {
    await withPage(FILES, async (page) => {
      for (const n of ["A.md", "B.md", "C.md"]) await open(page, n);
      await page
        .locator(".tab-item", { hasText: "A" })
        .click({ button: "middle" });
      await expect.poll(() => tabNames(page)).toEqual(["B", "C"]);
      expect(await activeName(page)).toBe("C");
      await page
        .locator(".tab-item", { hasText: "B" })
        .click({ button: "right" });
      await page.getByRole("menuitem", { name: "Close Other Tabs" }).click();
      await expect.poll(() => tabNames(page)).toEqual(["B"]);
    });
  });

  it("comes back to a note's editor as it was left, and builds it anew once the tab was closed or the note changed", async () => {
    await withPage(FILES, async (page) => {
      const editor = page.locator(".ProseMirror.editor");
      const fileText = (name: string) =>
        page.evaluate(
          (p) => window.__QUILLORY_FAKE__.files.get(p),
          `${VAULT}/${name}`,
        );
      await open(page, "A.md");
      await editor.locator("h1", { hasText: "A" }).click();
      await page.keyboard.press("End");
      // In one piece, so that one undo takes it back however slowly keys arrive.
      await page.keyboard.insertText(" typed");
      await editor.evaluate((el) => (el.dataset.seen = "1"));
      await open(page, "C.md");
      await expect.poll(() => fileText("A.md")).toBe("# A typed\n");
      await editor.locator("h1", { hasText: "C" }).waitFor();

      // The same editor, its undo history with it.
      await open(page, "A.md");
      await editor.locator("h1", { hasText: "A typed" }).waitFor();
      expect(await editor.getAttribute("data-seen")).toBe("1");
      await editor.focus();
      await page.keyboard.press("Control+z");
      await expect.poll(() => fileText("A.md")).toBe("# A\n");

      // Changed on disk while another tab showed: a new editor with the disk's text.
      await open(page, "C.md");
      await changeOnDisk(page, "A.md", "# A from disk\n");
      await open(page, "A.md");
      await editor.locator("h1", { hasText: "A from disk" }).waitFor();
      expect(await editor.getAttribute("data-seen")).toBeNull();

      // Closed and opened again: built anew.
      await editor.evaluate((el) => (el.dataset.seen = "2"));
      await page.keyboard.press("Control+w");
      await open(page, "A.md");
      await editor.locator("h1", { hasText: "A from disk" }).waitFor();
      expect(await editor.getAttribute("data-seen")).toBeNull();
    });
  });

  it("hands the keys typed just before a switch between the rich editor and the text view to the other view", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "A.md");
      await page.locator(".ProseMirror h1", { hasText: "A" }).click();
      await page.keyboard.press("End");
      await page.keyboard.type(" rich");
      await page.keyboard.press("Control+.");
      await expect.poll(() => textViewText(page)).toBe("# A rich\n");
      await textView(page).click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("text");
      await page.keyboard.press("Control+.");
      await page.locator(".ProseMirror p", { hasText: "text" }).waitFor();
    });
  });

  it("toggles the sidebar, and leaves Ctrl+Shift+L to others without encryption, saying why nothing locks", async () => {
    await withPage(FILES, async (page) => {
      const sidebar = page.locator('[data-testid="sidebar"]');
      await page.keyboard.press("Control+b");
      await expect
        .poll(() => sidebar.getAttribute("class"))
        .toContain("sidebar-collapsed");
      await page.getByRole("button", { name: "Show sidebar" }).click();
      await expect
        .poll(() => sidebar.getAttribute("class"))
        .not.toContain("sidebar-collapsed");
      const prevented = await page.evaluate(() => {
        const e = new KeyboardEvent("keydown", {
          key: "L",
          code: "KeyL",
          ctrlKey: true,
          shiftKey: true,
          bubbles: true,
          cancelable: true,
        });
        document.dispatchEvent(e);
        return e.defaultPrevented;
      });
      expect(prevented).toBe(false);
      await page
        .getByText(
          "This vault has no lock: only an encrypted database vault can be locked.",
          { exact: false },
        )
        .waitFor();
      expect((await commands(page)).map((c) => c.cmd)).not.toContain("lock_db");
    });
  });

  it("limits the sidebar to 480 pixels when dragged 500 to the right", async () => {
    await withPage(FILES, async (page) => {
      const handle = page.locator('[data-testid="sidebar-resize"]');
      const box = (await handle.boundingBox())!;
      await page.mouse.move(box.x + 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 502, box.y + 100, { steps: 5 });
      await page.mouse.up();
      expect(
        await page
          .locator('[data-testid="sidebar"]')
          .evaluate((el) => el.getBoundingClientRect().width),
      ).toBe(480);
    });
  });
});

describe("links in notes", () => {
  it("opens the note a link names, and says so when it names none", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "Links.md");
      await page.locator(".ProseMirror a", { hasText: "the C note" }).click();
      await expect.poll(() => activeName(page)).toBe("C");
      await open(page, "Links.md");
      await page.locator(".ProseMirror a", { hasText: "nowhere" }).click();
      await page.getByText("Invalid link: Missing.md").waitFor();
    });
  });
});

describe("views by file kind", () => {
  // Over the rich editor's limit of 1 MiB: it opens in the plain text view.
  const BIG_LINES = 44_000;
  const big = `# Big\n\n${"A line of a long note.\n\n".repeat(BIG_LINES)}`;

  it("opens a code file without writing it, an image by its capital extension without reading it, and only the header for .md.bak", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "app.js");
      await page.locator('[data-testid="code-view"]').waitFor();
      await expect
        .poll(() => page.locator(".codejar-editor").textContent())
        .toBe("const x = 1;\n");
      await page.keyboard.press("Control+w");
      await open(page, "Photo.PNG");
      await page
        .locator(
          '[data-testid="image-view"] img, .editor-view :text("Couldn\'t load image")',
        )
        .first()
        .waitFor();
      await open(page, "notes.md.bak");
      await page.locator(".editor-header").waitFor();
      expect(await page.locator(".editor-view").innerHTML()).toBe("");
      const calls = await commands(page);
      expect(calls.filter((c) => c.cmd === "write_file")).toEqual([]);
      expect(
        calls.filter((c) => c.cmd === "read_file").map((c) => c.args.filePath),
      ).not.toContain(`${VAULT}/Photo.PNG`);
    });
  });

  it("shows a note as text in the Markdown colours, writes nothing on opening, inserts four spaces for Tab and takes them back on undo", async () => {
    const note = [
      "# Colours",
      "",
      "Some `code`, a [link](https://example.com) and https://example.org.",
      "",
      "```js",
      "let fenced = 1;",
      "```",
      "",
    ].join("\n");
    await withPage(
      { files: { [`${VAULT}/Colours.md`]: note } },
      async (page) => {
        await open(page, "Colours.md");
        await page.locator(".ProseMirror").waitFor();
        await page.keyboard.press("Control+.");
        await expect.poll(() => textViewText(page)).toBe(note);
        const marked = (cls: string) =>
          page.locator(`.cm-line .${cls}`).allTextContents();
        expect(await marked("mdte-heading")).toEqual(["# Colours"]);
        expect(await marked("mdte-inline-code")).toEqual(["`code`"]);
        expect((await marked("mdte-link")).join("")).toContain(
          "https://example.org",
        );
        expect(await marked("mdte-fence-marker")).toEqual(["```", "js", "```"]);
        expect(await marked("mdte-code-block")).toEqual(["let fenced = 1;"]);
        expect(
          (await commands(page)).filter((c) => c.cmd === "write_file"),
        ).toEqual([]);

        await textView(page).click();
        await page.keyboard.press("Control+Home");
        await page.keyboard.press("Tab");
        await expect.poll(() => textViewText(page)).toBe(`    ${note}`);
        await page.keyboard.press("Control+z");
        await expect.poll(() => textViewText(page)).toBe(note);
      },
    );
  });

  it("finds in the whole of a note shown as text, beyond the lines drawn", async () => {
    await withPage({ files: { [`${VAULT}/Big.md`]: big } }, async (page) => {
      await open(page, "Big.md");
      await textView(page).waitFor();
      await page.keyboard.press("Control+f");
      await page.getByPlaceholder("Find...").fill("long note");
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe(`1/${BIG_LINES}`);
      await page.getByPlaceholder("Find...").press("Shift+Enter");
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe(`${BIG_LINES}/${BIG_LINES}`);
      // The last match is selected, drawn and scrolled to, inside the view.
      await page.locator(".cm-selectionBackground").waitFor();
      const scroller = page.locator('[data-testid="text-view"] .cm-scroller');
      expect(
        await scroller.evaluate((el) => el.scrollTop > el.clientHeight),
      ).toBe(true);
    });
  });

  it("opens a large note in the text view with a notice, and switches it to the rich editor on request", async () => {
    await withPage({ files: { [`${VAULT}/Big.md`]: big } }, async (page) => {
      await open(page, "Big.md");
      await page.locator('[data-testid="text-view"]').waitFor();
      const notice = page.getByText(
        "This note is large, so it opens in the plain text view.",
      );
      await notice.waitFor();
      // The header's buttons at the top corner leave the notice readable.
      const noticeBox = (await notice.boundingBox())!;
      const star = (await page
        .getByRole("button", { name: "Favorite" })
        .boundingBox())!;
      expect(
        star.x >= noticeBox.x + noticeBox.width ||
          star.y >= noticeBox.y + noticeBox.height,
      ).toBe(true);

      // A key typed in the heading shows at once, in the heading's colour.
      await textView(page).focus();
      await page.keyboard.press("Control+Home");
      await page.keyboard.press("End");
      await page.keyboard.type("x");
      const heading = page.locator(".cm-line").first().locator(".mdte-heading");
      await expect.poll(() => heading.textContent()).toBe("# Bigx");

      await page.locator('[data-testid="mode-switch"]').click();
      await page.getByRole("menuitem", { name: "MD", exact: true }).click();
      await page.locator(".ProseMirror").waitFor();
    });
  });

  it("keeps a notice and the status bar whole in a window 480 pixels wide", async () => {
    const long = `# Long line\n\n${"word ".repeat(220_000)}\n`;
    await withPage(
      { files: { [`${VAULT}/Long line.md`]: long } },
      async (page) => {
        await page.setViewportSize({ width: 480, height: 700 });
        await open(page, "Long line.md");
        const notice = page.locator('[data-testid="plain-notice"]');
        await notice.waitFor();
        const area = (await page
          .locator('[data-testid="editor-area"]')
          .boundingBox())!;
        const box = (await notice.boundingBox())!;
        // Across the note's width, clear of the header's buttons.
        expect(box.width).toBeGreaterThan(area.width * 0.8);
        for (const name of ["Favorite", "More"]) {
          const button = (await page
            .getByRole("button", { name, exact: true })
            .boundingBox())!;
          expect(
            button.y >= box.y + box.height ||
              button.y + button.height <= box.y ||
              button.x >= box.x + box.width ||
              button.x + button.width <= box.x,
          ).toBe(true);
        }
        // One line, its items side by side inside it.
        const { bar, items } = await page
          .locator('[data-testid="status-bar"]')
          .evaluate((el) => {
            const rect = (e: Element) => {
              const r = e.getBoundingClientRect();
              return {
                left: r.left,
                right: r.right,
                top: r.top,
                bottom: r.bottom,
              };
            };
            return {
              bar: rect(el),
              items: [...el.querySelectorAll(".status-bar-item")]
                .map(rect)
                .filter((r) => r.right - r.left > 0)
                .sort((a, b) => a.left - b.left),
            };
          });
        expect(items.length).toBeGreaterThan(2);
        items.forEach((r, k) => {
          expect(r.top).toBeGreaterThanOrEqual(bar.top);
          expect(r.bottom).toBeLessThanOrEqual(bar.bottom);
          expect(r.left).toBeGreaterThanOrEqual(bar.left);
          expect(r.right).toBeLessThanOrEqual(bar.right);
          if (k > 0) expect(r.left).toBeGreaterThanOrEqual(items[k - 1].right);
        });
      },
    );
  });

  // The limit counts the note's UTF-8 bytes: "Café" takes five, so a paragraph
  // of it is 15 characters and 16 bytes.
  it.each([
    ["rich editor", Math.floor(RICH_EDITOR_LIMIT_BYTES / 17)],
    [
      "plain text view, over the limit by its bytes only",
      Math.floor(RICH_EDITOR_LIMIT_BYTES / 15.5),
    ],
  ])(
    "opens a long note of accented words in the %s",
    async (view, paragraphs) => {
      const note = `# Wide\n\n${"Café au lait.\n\n".repeat(paragraphs)}`;
      const plain = view !== "rich editor";
      expect(note.length < RICH_EDITOR_LIMIT_BYTES).toBe(true);
      expect(
        new TextEncoder().encode(note).length > RICH_EDITOR_LIMIT_BYTES,
      ).toBe(plain);
      await withPage(
        { files: { [`${VAULT}/Wide.md`]: note } },
        async (page) => {
          await open(page, "Wide.md");
          await page
            .locator(plain ? '[data-testid="text-view"]' : ".ProseMirror h1")
            .waitFor();
          expect(
            await page.locator('[data-testid="plain-notice"]').count(),
          ).toBe(plain ? 1 : 0);
        },
      );
    },
  );

  it("counts matches in the find bar and wraps backwards", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "B.md");
      await page.locator(".ProseMirror").click();
      // The status bar follows the caret in the rich editor.
      await page
        .locator(".status-bar-item", { hasText: /^Ln 1, Col \d+$/ })
        .waitFor();
      await page.keyboard.press("Control+f");
      const field = page.getByPlaceholder("Find...");
      await field.fill("zebra");
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe("0/0");
      await field.fill("ONE");
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe("1/5");
      await field.press("Shift+Enter");
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe("5/5");
      await field.press("Enter");
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe("1/5");
      await field.press("Escape");
      await page
        .locator('[data-testid="find-bar"]')
        .waitFor({ state: "detached" });
    });
  });
  it("marks only the matches of the query as it stands, in the rich editor and in the text view", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "Parse.md");
      await page.locator(".ProseMirror").click();
      const count = page.locator('[data-testid="find-count"]');
      // The text of every marked range, and of the one that is current.
      const marked = () =>
        page.evaluate(() => {
          const texts = (name: string) =>
            [
              ...((CSS.highlights.get(name) as Set<Range> | undefined) ?? []),
            ].map((r) => r.toString());
          return { all: texts("find-results"), current: texts("find-active") };
        });
      await page.keyboard.press("Control+f");
      const field = page.getByPlaceholder("Find...");
      await field.pressSequentially("par");
      await expect.poll(() => count.textContent()).toBe("1/4");
      await field.pressSequentially("se");
      await expect.poll(() => count.textContent()).toBe("1/3");
      expect(await marked()).toEqual({
        all: ["parse", "parse", "parse"],
        current: ["parse"],
      });
      await field.press("Escape");

      await page.keyboard.press("Control+.");
      await textView(page).waitFor();
      await page.keyboard.press("Control+f");
      await field.pressSequentially("par");
      await expect.poll(() => count.textContent()).toBe("1/4");
      await field.pressSequentially("se");
      await expect.poll(() => count.textContent()).toBe("1/3");
      // The text view marks the current match by selecting it.
      expect(await textViewSelection(page)).toBe("parse");
      await field.press("Enter");
      expect(await textViewSelection(page)).toBe("parse");
    });
  });

  it("gives the keys typed right after Ctrl+F to the find bar, none to the note", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "B.md");
      await page.locator(".ProseMirror").click();
      await page.keyboard.press("Control+f");
      await page.keyboard.type("ONE", { delay: 0 });
      await expect
        .poll(() => page.locator('[data-testid="find-count"]').textContent())
        .toBe("1/5");
      expect(await page.getByPlaceholder("Find...").inputValue()).toBe("ONE");
      expect(await page.locator(".ProseMirror").innerText()).toBe(FIVE);
    });
  });

  it("counts every match of a letter in a long note and marks those around the one shown", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "Many.md");
      await page.locator(".ProseMirror").click();
      const count = page.locator('[data-testid="find-count"]');
      const marks = () =>
        page.evaluate(() => {
          const ranges = (name: string) => [
            ...((CSS.highlights.get(name) as Set<Range> | undefined) ?? []),
          ];
          const all = ranges("find-results");
          const active = ranges("find-active")[0];
          return {
            marked: all.length,
            activeMarked: all.some(
              (r) =>
                r.compareBoundaryPoints(Range.START_TO_START, active) === 0,
            ),
          };
        });
      await page.keyboard.press("Control+f");
      const field = page.getByPlaceholder("Find...");
      await field.fill("a");
      await expect.poll(() => count.textContent()).toBe("1/3000");
      expect(await marks()).toEqual({ marked: 501, activeMarked: true });
      // The last match, far from the first: the marks go with it.
      await field.press("Shift+Enter");
      await expect.poll(() => count.textContent()).toBe("3000/3000");
      expect(await marks()).toEqual({ marked: 501, activeMarked: true });
    });
  });
});

describe("changes made on disk", () => {
  // [where the caret is, the note's block as written, the text the caret goes
  // after, the note's blocks as another program wrote them, as saved once "q" is typed]
  const CARETS: Array<[string, string, string, string, string]> = [
    [
      "before the change",
      "alpha beta gamma",
      "alpha",
      "Intro.\n\nalpha beta GAMMA ray",
      "Intro.\n\nalphaq beta GAMMA ray",
    ],
    [
      "after the change",
      "alpha beta gamma",
      "gamma",
      "Intro.\n\nALPHA! beta gamma",
      "Intro.\n\nALPHA! beta gammaq",
    ],
    [
      "between two changes",
      "AAA code BBB",
      "code",
      "Intro.\n\nXXXX code YYYYY",
      "Intro.\n\nXXXX codeq YYYYY",
    ],
    [
      "between two changes, the block before changed too",
      "AAA code BBB",
      "code",
      "Intro, longer now.\n\nXXXX code YYYYY",
      "Intro, longer now.\n\nXXXX codeq YYYYY",
    ],
    [
      "inside a word changed around it",
      "the colour red",
      "col",
      "Intro.\n\nthe color red",
      "Intro.\n\nthe colqor red",
    ],
  ];

  it("puts the typing and another program's lines together while the person types, and asks only where both changed the same line", async () => {
    const path = `${VAULT}/Log.md`;
    const TEXT = "# Log\n\nmy notes\n\nentries:\n";
    await withPage({ files: { [path]: TEXT } }, async (page) => {
      const disk = () =>
        page.evaluate((p) => window.__QUILLORY_FAKE__.files.get(p), path);
      // Another program appends a line to the file as it is on disk.
      const append = (line: string) =>
        page.evaluate(
          ([p, l]) => {
            const fake = window.__QUILLORY_FAKE__;
            fake.files.set(p, fake.files.get(p) + l);
            return fake.client.emit("vault:changed", {
              changes: [{ kind: "change", path: p, isDir: false }],
            });
          },
          [path, line],
        );
      const prompt = page.locator('[data-testid="file-changed"]');
      await open(page, "Log.md");
      await caretAfter(page, "p", "my notes");
      let appended = "";
      for (let i = 1; i <= 6; i += 1) {
        await page.keyboard.type(` w${i}`);
        appended += `line ${i}\n`;
        await append(`line ${i}\n`);
      }
      await page.keyboard.type(" end");
      const together = TEXT.replace(
        "my notes",
        "my notes w1 w2 w3 w4 w5 w6 end",
      ).concat(appended);
      await expect.poll(disk).toBe(together);
      await page.locator(".ProseMirror", { hasText: "line 6" }).waitFor();
      expect(await prompt.count()).toBe(0);

      // Both change the same line: asked, and nothing of the tab written before the answer.
      await page.keyboard.type(" mine");
      const theirs = together.replace("my notes", "their notes");
      await page.evaluate(
        ([p, t]) => {
          const fake = window.__QUILLORY_FAKE__;
          fake.files.set(p, t);
          return fake.client.emit("vault:changed", {
            changes: [{ kind: "change", path: p, isDir: false }],
          });
        },
        [path, theirs],
      );
      await prompt.waitFor();
      expect(await disk()).toBe(theirs);
      await prompt.getByRole("button", { name: "Keep my edits" }).click();
      await expect.poll(disk).toBe(together.replace(" end", " end mine"));
    });
  });

  it("keeps every key where it was typed through another program's lines, where reading the note again would not give its blocks back as they are", async () => {
    // The same with the note's lines ended as on Windows.
    for (const eol of ["\n", "\r\n"]) {
      const n = (text: string) => text.replace(/\n/g, eol);
      const path = `${VAULT}/Ends.md`;
      await withPage(
        { files: { [path]: n("# Ends\n\nmy notes\n") } },
        async (page) => {
          const disk = () =>
            page.evaluate((p) => window.__QUILLORY_FAKE__.files.get(p), path);
          let theirs = "";
          const append = async (i: number) => {
            theirs += n(`\nline ${i}\n`);
            await page.evaluate(
              ([p, l]) => {
                const fake = window.__QUILLORY_FAKE__;
                fake.files.set(p, fake.files.get(p) + l);
                return fake.client.emit("vault:changed", {
                  changes: [{ kind: "change", path: p, isDir: false }],
                });
              },
              [path, n(`\nline ${i}\n`)],
            );
            await page
              .locator(".ProseMirror p", { hasText: `line ${i}` })
              .waitFor();
          };
          await open(page, "Ends.md");
          await caretAfter(page, "p", "my notes");
          // A space at the paragraph's end, still unsaved, then saved; a line just begun with Enter.
          await page.keyboard.type(" w1 ");
          await append(1);
          await page.keyboard.type("end ");
          await expect
            .poll(disk)
            .toBe(n("# Ends\n\nmy notes w1 end \n") + theirs);
          await append(2);
          await page.keyboard.type("x");
          await page.keyboard.press("Enter");
          await append(3);
          await page.keyboard.type("new");
          await expect
            .poll(disk)
            .toBe(n("# Ends\n\nmy notes w1 end x\nnew\n") + theirs);
        },
      );
    }
  });

  it("keeps the caret beside the same letters through a change in its block, wherever the change is", async () => {
    const files = Object.fromEntries(
      CARETS.map(([, block], i) => [
        `${VAULT}/Caret${i}.md`,
        `Intro.\n\n${block}\n`,
      ]),
    );
    await withPage({ files }, async (page) => {
      for (const [
        i,
        [where, block, after, changed, typed],
      ] of CARETS.entries()) {
        const name = `Caret${i}.md`;
        await open(page, name);
        await page.locator(".ProseMirror p", { hasText: block }).waitFor();
        await caretAfter(page, "p", after);
        await changeOnDisk(page, name, `${changed}\n`);
        const last = changed.split("\n").pop()!;
        await page.locator(".ProseMirror p", { hasText: last }).waitFor();
        await page.keyboard.type("q");
        await expect
          .poll(
            () =>
              page.evaluate(
                (p) => window.__QUILLORY_FAKE__.files.get(p),
                `${VAULT}/${name}`,
              ),
            { message: where },
          )
          .toBe(`${typed}\n`);
      }
    });
  });

  it("takes the disk's text the watcher reports when nothing is unsaved, and asks while a save is waiting", async () => {
    await withPage(FILES, async (page) => {
      await open(page, "A.md");
      await page.locator(".ProseMirror").waitFor();
      await page.keyboard.press("Control+.");
      const text = textView(page);
      await expect.poll(() => textViewText(page)).toBe("# A\n");
      await open(page, "C.md");
      await changeOnDisk(page, "A.md", "# A changed outside\n");
      await open(page, "A.md");
      await expect.poll(() => textViewText(page)).toBe("# A changed outside\n");

      // Now a save of ours is on its way when the outside change is seen, which
      // changes the same line: the save is refused, the user is asked, and
      // nothing of the tab is written before the answer.
      const fileText = () =>
        page.evaluate(
          (p) => window.__QUILLORY_FAKE__.files.get(p),
          `${VAULT}/A.md`,
        );
      const writes = () =>
        page.evaluate(
          () =>
            window.__QUILLORY_FAKE__.calls.filter((c) => c.cmd === "write_file")
              .length,
        );
      for (const keepMine of [false, true]) {
        const theirs = keepMine ? "# theirs, later\n" : "# theirs\n";
        const before = await writes();
        await page.evaluate(() => window.__QUILLORY_FAKE__.hold("write_file"));
        await text.fill("# mine");
        await expect.poll(writes).toBeGreaterThan(before);
        await heldCall(page, "write_file");
        await changeOnDisk(page, "A.md", theirs);
        await text.fill("# mine, still typing");
        // The write on its way is answered: refused.
        await page.evaluate(() =>
          window.__QUILLORY_FAKE__.release("write_file"),
        );
        await answered(page, "write_file");
        const prompt = page.locator('[data-testid="file-changed"]');
        await prompt.waitFor();
        expect(await fileText()).toBe(theirs);
        const answer = keepMine ? "Keep my edits" : "Load from disk";
        await prompt.getByRole("button", { name: answer }).click();
        await prompt.waitFor({ state: "detached" });
        const wanted = keepMine ? "# mine, still typing" : theirs;
        await expect.poll(() => textViewText(page)).toBe(wanted);
        await expect.poll(fileText).toBe(wanted);
        await page
          .locator(".tab-item-active .tab-item-dirty")
          .waitFor({ state: "detached" });
      }
    });
  });
});

describe("a long note on a busy machine", () => {
  it("takes the keys once it shows and saves them at once, when its parse workers answer after the page read it itself", async () => {
    // One piece (a note with a link definition is read whole), long enough to be
    // read in pieces otherwise: the page reads it before the workers answer,
    // and the workers' count of its pieces comes last.
    const body = Array.from(
      { length: 400 },
      (_, i) => `Paragraph ${i} with [a link][site] and words to make it long.`,
    ).join("\n\n");
    const text = `# Long\n\n${body}\n\n[site]: https://example.com\n`;
    const context = await browser.newContext({
      viewport: { width: 1100, height: 700 },
    });
    // Workers whose every answer comes 1.5 s late, as on a machine busy elsewhere.
    await context.addInitScript(() => {
      const Real = window.Worker;
      window.Worker = class extends Real {
        set onmessage(listen: ((e: MessageEvent) => void) | null) {
          super.onmessage = (e: MessageEvent) =>
            setTimeout(() => listen?.(e), 1500);
        }
      };
    });
    try {
      const page = await openApp(context, {
        files: { [`${VAULT}/Long.md`]: text },
      });
      await open(page, "Long.md");
      await caretAtEnd(page, 'p:has-text("Paragraph 399")');
      await page.keyboard.type("Z");
      await expect
        .poll(() =>
          page.evaluate(
            (p) => window.__QUILLORY_FAKE__.files.get(p),
            `${VAULT}/Long.md`,
          ),
        )
        .toBe(text.replace("long.\n\n[site]", "long.Z\n\n[site]"));
    } finally {
      await context.close();
    }
  });
});
