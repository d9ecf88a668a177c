import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { nextTurn, nothingHappensFor, pauseClock, withModule } from "./browser";
import {
  caretAfter,
  caretAtEnd,
  flushed,
  lastSaved,
  mount,
  openEditorPage,
  setEnterMode,
  sharedEditorTab,
  type EditorTab,
} from "./editor-helpers";

const tab = sharedEditorTab();

const fixtures = () => {
  const root = fileURLToPath(new URL("./fixtures/roundtrip/", import.meta.url));
  return readdirSync(root)
    .filter((f) => f.endsWith(".md"))
    .map((f) => [f, readFileSync(root + f, "utf8")] as const);
};

// Every corpus note starts with the heading "# Title"; the edit types at its end.
const edited = (text: string, typed: string) =>
  text.replace("# Title", `# Title${typed}`);

describe("opening and saving notes", () => {
  it.each(fixtures())(
    "%s: nothing on open, one edit changes only its character, undo gives the note back",
    async (_name, text) => {
      const { page } = tab();
      await mount(page, text);
      expect(await flushed(page)).toEqual([]);

      await caretAtEnd(page, "h1");
      await page.keyboard.type("x");
      const saved = await lastSaved(page);
      expect(saved).toBe(edited(text, "x"));

      await page.keyboard.press("Control+z");
      expect(await lastSaved(page)).toBe(text);

      // What was saved once is saved again byte for byte.
      await mount(page, saved!);
      await caretAtEnd(page, "h1");
      await page.keyboard.type("y");
      expect(await lastSaved(page)).toBe(edited(text, "xy"));
    },
  );

  describe("a long note", () => {
    // Every note but those with footnote definitions (read whole), front matter or Windows line ends, many times over.
    const parts = fixtures()
      .filter(
        ([name]) =>
          !["footnotes.md", "front-matter.md", "crlf.md"].includes(name),
      )
      .map(([, text]) => text.replace("# Title", "# Section"));
    let long = "# Title\n\n";
    while (long.length < 40 * 1024) long += `${parts.join("\n")}\n`;
    const busy = '[data-testid="milkdown-editor"][aria-busy]';

    // The parse workers' jobs wait until the test lets them go, so the rest of the note stays away.
    const holdWorkers = (page: EditorTab["page"]) =>
      page.evaluate(() => {
        const w = window as unknown as {
          held: [Worker, unknown][];
          release(): void;
        };
        const post = Worker.prototype.postMessage;
        w.held = [];
        Worker.prototype.postMessage = function (
          this: Worker,
          message: unknown,
        ) {
          w.held.push([this, message]);
        } as typeof post;
        w.release = () => {
          Worker.prototype.postMessage = post;
          for (const [worker, message] of w.held.splice(0))
            post.call(worker, message);
        };
      });
    const releaseWorkers = (page: EditorTab["page"]) =>
      page.evaluate(() => (window as unknown as { release(): void }).release());

    it("opens with its first piece, reads the rest on other threads exactly as in one piece, and writes nothing", async () => {
      const { page } = tab();
      const pieces = await withModule<number>(
        page,
        "/src/editor/parse/parallel.ts",
        `return mod.loadingPieces(${JSON.stringify(long)}).length;`,
      );
      expect(pieces).toBeGreaterThan(3);
      await holdWorkers(page);
      await mount(page, long);
      expect(await page.locator(busy).count()).toBe(1);
      const shownFirst = await page.locator(".ProseMirror h1").count();
      expect(shownFirst).toBeGreaterThan(0);
      expect(shownFirst).toBeLessThan(long.split("\n# ").length);
      await releaseWorkers(page);
      await page.locator(busy).waitFor({ state: "detached" });
      expect(await page.locator(".ProseMirror h1").count()).toBe(
        long.split("\n# ").length,
      );
      expect(await flushed(page)).toEqual([]);
      await caretAtEnd(page, "h1");
      await page.keyboard.type("x");
      expect(await lastSaved(page)).toBe(edited(long, "x"));
    });

    it("hands back an edit made before the rest arrives only with the whole note", async () => {
      const { page } = tab();
      await holdWorkers(page);
      await mount(page, long);
      await caretAtEnd(page, "h1");
      await page.keyboard.type("x");
      // The report waits for the rest rather than hand back a part of the note.
      await nothingHappensFor(page, 350);
      expect(await page.evaluate(() => window.editorPage.changes)).toEqual([]);
      await releaseWorkers(page);
      await page.locator(busy).waitFor({ state: "detached" });
      await expect
        .poll(() => page.evaluate(() => window.editorPage.changes))
        .toEqual([edited(long, "x")]);

      // A flush does not wait: the rest is read on the spot.
      await holdWorkers(page);
      await mount(page, long);
      await caretAtEnd(page, "h1");
      await page.keyboard.type("y");
      expect(await lastSaved(page)).toBe(edited(long, "y"));
      expect(await page.locator(busy).count()).toBe(0);
      await page.keyboard.press("Control+z");
      expect(await lastSaved(page)).toBe(long);
      await releaseWorkers(page);
    });

    it("keeps a paragraph typed after the last one shown before the pieces still to come", async () => {
      const { page } = tab();
      const sections = Array.from(
        { length: 600 },
        (_, i) => `# Section ${i}\n\nParagraph ${i}.\n`,
      ).join("\n");
      await holdWorkers(page);
      await mount(page, sections);
      const last = await page.locator(".ProseMirror > p").last().textContent();
      await caretAtEnd(page, "> p:last-child");
      await page.keyboard.press("Enter", { delay: 20 });
      await page.keyboard.type("typed", { delay: 20 });
      await releaseWorkers(page);
      await page.locator(busy).waitFor({ state: "detached" });
      expect(await lastSaved(page)).toBe(
        sections.replace(`${last}\n`, `${last}\n\ntyped\n`),
      );
    });
  });

  // Notes of every kind of block, in the form the editor writes, so an edit changes only its own character:
  // one with two lists side by side, which stay apart only by their different bullets, and one without.
  const blocks = [
    "# Title",
    "Text with **bold**, `code` and a [link](https://example.com) alpha",
    "- one\n- two beta",
    "* three\n* four gamma",
    "> quoted epsilon",
    "3. third\n4. fourth delta",
    "| a | b    |\n| - | ---- |\n| 1 | zeta |",
    "<div>eta</div>",
    "```js\nlet theta = 1;\n```",
    "***",
    "- [ ] task iota",
    "Last kappa",
  ];
  const everyKind = [blocks, blocks.filter((b) => !b.includes("gamma"))].map(
    (b) => `${b.join("\n\n")}\n`,
  );

  it.each([
    ["a heading", "h1", "Title"],
    ["a paragraph", 'p:has-text("alpha")', "alpha"],
    ["a list", 'li:has-text("beta") p', "beta"],
    ["the list after it", 'li:has-text("gamma") p', "gamma"],
    ["an ordered list", 'li:has-text("delta") p', "delta"],
    ["a quote", "blockquote p", "epsilon"],
    // The other rows of a lined-up table stay as they are.
    ["a table", 'td:has-text("zeta") p', "zeta"],
    ["a code block", 'pre:has-text("theta")', "1;"],
    ["a task", 'li:has-text("iota") p', "iota"],
    ["the last paragraph", 'p:has-text("kappa")', "kappa"],
  ])(
    "an edit in %s of a note in the editor's own style changes only its character",
    async (_name, selector, end) => {
      const { page } = tab();
      for (const note of everyKind.filter((n) => n.includes(end))) {
        await mount(page, note);
        await caretAtEnd(page, selector);
        await page.keyboard.type("x");
        expect(await lastSaved(page)).toBe(note.replace(end, `${end}x`));
        await page.keyboard.press("Control+z");
        expect(await lastSaved(page)).toBe(note);
      }
    },
  );

  // A note written elsewhere, in the other spellings Markdown allows: an edit keeps them in the block it changes.
  const authored = [
    "Title\n=====",
    "Text with __strong__, _em_, a [ref][r], a [[Page|wikilink]] and &copy; alpha",
    "* one\n* two beta",
    "+ plus gamma",
    "1) first\n2) second delta",
    "A backslash\\\nbreak and two spaces  \nbreak epsilon",
    "~~~js\nlet zeta = 1;\n~~~",
    "    indented omega",
    "| a | b |\n|:--|--:|\n| 1 | theta |",
    "- loose one\n\n- loose iota",
    "Sub\n---",
    "A `code\nspan` over two lines lambda",
    "[r]: https://r.example/",
    "Last kappa",
  ];
  const authoredNote = `${authored.join("\n\n")}\n`;

  it.each([
    ["a setext heading", "h1", "Title"],
    [
      "a paragraph with references and entities",
      'p:has-text("alpha")',
      "alpha",
    ],
    ["a star list", 'li:has-text("beta") p', "beta"],
    ["a plus list", 'li:has-text("gamma") p', "gamma"],
    ["a list with parentheses", 'li:has-text("delta") p', "delta"],
    ["a paragraph with both hard breaks", 'p:has-text("epsilon")', "epsilon"],
    ["a tilde fence", 'pre:has-text("zeta")', "1;"],
    ["an indented code block", 'pre:has-text("omega")', "omega"],
    ["a table with alignments", 'td:has-text("theta") p', "theta"],
    ["a loose list", 'li:has-text("iota") p', "iota"],
    ["a level-2 setext heading", "h2", "Sub"],
    [
      "a paragraph with a code span over two lines",
      'p:has-text("lambda")',
      "lambda",
    ],
    ["the last paragraph", 'p:has-text("kappa")', "kappa"],
  ])(
    "an edit in %s of a note written elsewhere changes only its character",
    async (_name, selector, end) => {
      const { page } = tab();
      await mount(page, authoredNote);
      await caretAtEnd(page, selector);
      await page.keyboard.type("x");
      expect(await lastSaved(page)).toBe(authoredNote.replace(end, `${end}x`));
    },
  );

  // Tables lined up by their authors, with pipes at the ends and without, with
  // character references and reference links.
  const guideRows = [
    ["Part", "Done", "Guide"],
    ["-", "-", "-"],
    ...Array.from({ length: 40 }, (_, i) => [
      `Views ${i}`,
      "&#x2611;",
      `[**${i}. Views**][cg-views]`,
    ]),
  ];
  const widths = [16, 8, 27];
  const guideOf = (outer: boolean) =>
    guideRows
      .map((cells) => {
        const row = cells
          .map((c, k) =>
            c === "-" ? "-".repeat(widths[k]) : c.padEnd(widths[k]),
          )
          .join(" | ");
        return outer ? `| ${row} |` : row.trimEnd();
      })
      .join("\n");
  const guideNoteOf = (guide: string) =>
    `# Guide\n\n${guide}\n\n[cg-views]: https://example.com/views\n`;

  // [where, the text the caret goes after in the eighth row, typed, the text of that cell, as written]
  it.each(
    [true, false].flatMap((outer) =>
      (
        [
          [
            "after the text of a plain cell",
            "Views 7",
            " seven",
            "Views 7",
            "Views 7 seven",
          ],
          [
            "inside a reference link",
            "7. Vi",
            "x",
            "[**7. Views**][cg-views]",
            "[**7. Vixews**][cg-views]",
          ],
          [
            "after a cell's reference link, in its bold",
            "7. Views",
            " more",
            "[**7. Views**][cg-views]",
            "**[7. Views][cg-views] more**",
          ],
        ] as const
      ).map((c) => [c[0], outer ? "with" : "without", ...c.slice(1)] as const),
    ),
  )(
    "a word typed %s of a lined-up table %s pipes at the ends keeps the other rows, the divider and the cells as written",
    async (_where, pipes, after, typed, cell, written) => {
      const { page } = tab();
      const guide = guideOf(pipes === "with");
      const note = guideNoteOf(guide);
      await mount(page, note);
      // In the eighth row.
      await caretAfter(page, 'tr:has-text("Views 7")', after);
      await page.keyboard.type(typed, { delay: 20 });
      const row = guide.split("\n")[9];
      expect(await lastSaved(page)).toBe(
        note.replace(row, row.replace(cell, written)),
      );
    },
  );

  // [the paragraph as written, the text the caret goes after, typed]
  it.each([
    ["  Two spaces before it.", "before it", " now"],
    ["   Three spaces, on both\n   of its lines.", "on both", " still"],
    ["   Three spaces, on both\n   of its lines.", "its lines.", " Done"],
    [" One space, and *stars*.", "One", "x"],
  ])(
    "an edit in the paragraph %j, after %j, keeps the spaces it starts with",
    async (paragraph, after, typed) => {
      const { page } = tab();
      const note = `# Indented\n\n${paragraph}\n\nNext.\n`;
      await mount(page, note);
      await caretAfter(page, "p", after);
      await page.keyboard.type(typed, { delay: 20 });
      expect(await lastSaved(page)).toBe(
        note.replace(after, `${after}${typed}`),
      );
    },
  );

  it.each([
    ["a letter at the end of a nested item", "li li", "nested a", ["x"]],
    ["a new nested item", "li li", "nested a", ["Enter", "new"]],
    ["a letter at the end of a top item", "li", "two", ["x"]],
  ])(
    "%s keeps the bullets and the tightness of a star list",
    async (_name, items, item, keys) => {
      const { page } = tab();
      const note =
        "# List\n\n* one\n  * nested a\n  * nested b\n* two\n  + plus a\n  + plus b\n* three\n\n- dash\n\nEnd.\n";
      await mount(page, note);
      await caretAtEnd(page, `${items}:has-text("${item}") > p`);
      for (const k of keys)
        if (k === "Enter") await page.keyboard.press(k, { delay: 20 });
        else await page.keyboard.type(k, { delay: 20 });
      const typed = keys.at(-1)!;
      expect(await lastSaved(page)).toBe(
        keys.includes("Enter")
          ? note.replace(`${item}\n`, `${item}\n  * ${typed}\n`)
          : note.replace(`${item}\n`, `${item}${typed}\n`),
      );
    },
  );

  it.each([
    ["__strong__ and _em_", "Control+b", "word", "__word__"],
    ["__strong__ and _em_", "Control+i", "word", "_word_"],
    ["**strong** and *em*", "Control+b", "word", "**word**"],
    ["plain words", "Control+b", "word", "**word**"],
    // "_" inside a word opens nothing: there the note gets "*".
    ["__strong__ and _em_", "Control+b", "or", "w**or**d"],
    ["__strong__ and _em_", "Control+i", "or", "w*or*d"],
  ])(
    "in a note with %s, %s on %j writes %s",
    async (first, key, selected, written) => {
      const { page } = tab();
      const note = `Some ${first}.\n\nMake this word bold.\n`;
      await mount(page, note);
      await page
        .locator(".ProseMirror p", { hasText: "Make this" })
        .evaluate((p, text) => {
          const node = p.firstChild!;
          const at = node.textContent!.indexOf(text);
          (p.closest(".ProseMirror") as HTMLElement).focus();
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + text.length);
          getSelection()!.removeAllRanges();
          getSelection()!.addRange(range);
          // Read by the editor on the "selectionchange" that follows, as in caretAtEnd.
          return new Promise<void>((done) =>
            document.addEventListener("selectionchange", () => done(), {
              once: true,
            }),
          );
        }, selected);
      await page.keyboard.press(key);
      expect(await lastSaved(page)).toBe(
        note.replace("this word", `this ${written}`),
      );
    },
  );

  it("keeps the author's markers in a list item added by Enter and a line broken by Shift-Enter", async () => {
    const { page } = tab();
    await mount(page, "* one\n* two\n\n1) first\n\nA line\\\nbreak\n");
    await caretAtEnd(page, 'li:has-text("two") p');
    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("three", { delay: 20 });
    await caretAtEnd(page, 'li:has-text("first") p');
    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("second", { delay: 20 });
    await caretAtEnd(page, 'p:has-text("break")');
    await page.keyboard.press("Shift+Enter", { delay: 20 });
    await page.keyboard.type("more", { delay: 20 });
    expect(await lastSaved(page)).toBe(
      "* one\n* two\n* three\n\n1) first\n2) second\n\nA line\\\nbreak\\\nmore\n",
    );
  });

  it("reports an edit 200 ms after the last change, and never a document left equal", async () => {
    // A page of its own, whose clock stands still but for the steps the test runs.
    const own = await openEditorPage(tab().context.browser()!);
    const { page } = own;
    const changes = () => page.evaluate(() => window.editorPage.changes);
    try {
      await mount(page, "# Title\n\nBody.\n");
      await page.clock.install();
      await pauseClock(page);
      await caretAtEnd(page, "p");
      await page.keyboard.type("ab");
      await page.clock.runFor(199);
      expect(await changes()).toEqual([]);
      await page.clock.runFor(1);
      await expect.poll(changes).toEqual(["# Title\n\nBody.ab\n"]);
      await page.keyboard.press("Backspace");
      await page.keyboard.type("b");
      await page.clock.runFor(1000);
      expect(await changes()).toHaveLength(1);
    } finally {
      await own.close();
    }
  });

  it("hands a pending edit over when the editor goes away", async () => {
    const { page } = tab();
    await mount(page, "# Title\n");
    await caretAtEnd(page, "h1");
    await page.keyboard.type("!");
    const changes = await page.evaluate(() => {
      window.editorPage.unmount();
      return window.editorPage.changes;
    });
    expect(changes).toEqual(["# Title!\n"]);
  });
});

describe("links", () => {
  const NOTE =
    "# Title\n\nSee [[My Note (draft)]] and [[Target|label]] or [web](https://example.com) or [bad](javascript:alert(1)).\n\nLast.\n";

  it("draws wikilinks with their address and raises link-navigate with it on a click", async () => {
    const { page } = tab();
    await mount(page, NOTE);
    const hrefs = await page
      .locator(".ProseMirror a")
      .evaluateAll((as) => as.map((a) => a.getAttribute("href")));
    expect(hrefs).toEqual([
      "wikilink://My Note (draft)",
      "wikilink://Target",
      "https://example.com",
      "",
    ]);

    await page.evaluate(() => {
      (window as unknown as { navigated: string[] }).navigated = [];
      document.addEventListener("link-navigate", (e) =>
        (window as unknown as { navigated: string[] }).navigated.push(
          (e as CustomEvent).detail.href,
        ),
      );
    });
    await page.locator(".ProseMirror a", { hasText: "label" }).click();
    await page.locator(".ProseMirror a", { hasText: "bad" }).click();
    expect(
      await page.evaluate(
        () => (window as unknown as { navigated: string[] }).navigated,
      ),
    ).toEqual(["wikilink://Target"]);
    // A click never puts the caret into the link, so the document stays as it was.
    expect(await flushed(page)).toEqual([]);
  });

  it("keeps wikilinks through cut and paste of their paragraph", async () => {
    const { page } = tab();
    await mount(page, NOTE);
    await page
      .locator(".ProseMirror p")
      .first()
      .evaluate((p) => {
        const range = document.createRange();
        range.selectNodeContents(p);
        (p.closest(".ProseMirror") as HTMLElement).focus();
        getSelection()!.removeAllRanges();
        getSelection()!.addRange(range);
      });
    await page.keyboard.press("Control+x");
    await caretAtEnd(page, "p:last-child");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+v");
    const saved = await lastSaved(page);
    expect(saved).toContain(
      "Last.\n\nSee [[My Note (draft)]] and [[Target|label]] or [web](https://example.com)",
    );
  });

  it("shows the link under the caret in a tooltip whose edit (Mod-k) changes only the address", async () => {
    const { page } = tab();
    await mount(page, "# Title\n\nGo [there](https://a.example) now.\n");
    await caretAtEnd(page, "p");
    for (let i = 0; i < " now.".length + 1; i += 1)
      await page.keyboard.press("ArrowLeft");
    const tip = page.locator(".link-tooltip");
    await expect.poll(() => tip.isVisible()).toBe(true);
    expect(await page.locator(".link-tooltip-url").textContent()).toBe(
      "https://a.example",
    );

    await page.keyboard.press("Control+k");
    const [label, address] = [
      page.locator(".link-tooltip-input").nth(0),
      page.locator(".link-tooltip-input").nth(1),
    ];
    expect(await label.inputValue()).toBe("there");
    await address.fill("");
    await page.locator(".link-tooltip-save").click();
    expect(await flushed(page)).toEqual([]);
    await address.fill("https://b.example");
    await address.press("Enter");
    expect(await lastSaved(page)).toBe(
      "# Title\n\nGo [there](https://b.example) now.\n",
    );
  });
});

describe("keys", () => {
  // [mode, keys typed into an empty note's paragraph, saved text]
  const cases: [string, "paragraph" | "normal", string[], string][] = [
    [
      "Enter splits the paragraph",
      "paragraph",
      ["first", "Enter", "- second"],
      "first\n\n- second\n",
    ],
    [
      "Enter breaks the line and keeps a dash",
      "normal",
      ["first", "Enter", "- second"],
      "first\n- second\n",
    ],
    [
      "Enter on a bare dash splits",
      "normal",
      ["first", "Enter", "-", "Enter", "x"],
      "first\n\\-\n\nx\n",
    ],
    [
      "Shift-Enter breaks the line with a backslash",
      "paragraph",
      ["a", "Shift+Enter", "b"],
      "a\\\nb\n",
    ],
    [
      "Shift-Enter breaks the line in normal mode too",
      "normal",
      ["a", "Shift+Enter", "b"],
      "a\\\nb\n",
    ],
    [
      "a fence line opens a code block",
      "normal",
      ["```js", "Enter", "let a"],
      "```js\nlet a\n```\n",
    ],
    [
      "Tab in a paragraph indents by two spaces",
      "paragraph",
      ["a", "Tab", "b"],
      "a  b\n",
    ],
  ];

  it.each(cases)("%s (%s mode)", async (_name, mode, keys, saved) => {
    const { page } = tab();
    await setEnterMode(page, mode);
    await mount(page, "");
    await page.locator(".ProseMirror").click();
    // At a person's pace: a key in the same frame as a block change can land in the next block.
    for (const k of keys) {
      if (/^(Enter|Shift\+Enter|Tab)$/.test(k))
        await page.keyboard.press(k, { delay: 20 });
      else await page.keyboard.type(k, { delay: 20 });
    }
    expect(await lastSaved(page)).toBe(saved);
    await setEnterMode(page, "paragraph");
  });

  it("reopens a line typed after a normal-mode break as a list", async () => {
    const { page } = tab();
    await mount(page, "first\n- second\n");
    expect(await page.locator(".ProseMirror > p").count()).toBe(1);
    expect(await page.locator(".ProseMirror > ul li").count()).toBe(1);
  });

  it("numbers ordered items again after a new one is put between them", async () => {
    const { page } = tab();
    await mount(page, "1. one\n2. two\n3. three\n");
    await caretAtEnd(page, "li:first-child p");
    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("new", { delay: 20 });
    const labels = await page
      .locator(".ProseMirror ol > li")
      .evaluateAll((lis) => lis.map((li) => li.getAttribute("data-label")));
    expect(labels).toEqual(["1.", "2.", "3.", "4."]);
    expect(await lastSaved(page)).toBe("1. one\n2. new\n3. two\n4. three\n");
  });

  it("Tab sinks a list item at its start and types a tab inside it", async () => {
    const { page } = tab();
    await mount(page, "- one\n- two\n");
    await caretAtEnd(page, "li:nth-child(2) p");
    await page.keyboard.press("Home");
    await page.keyboard.press("Tab");
    expect(await lastSaved(page)).toBe("- one\n  - two\n");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Tab");
    expect(await lastSaved(page)).toBe("- one\n  - tw\to\n");
  });
});

describe("typing Markdown", () => {
  /** Types into a new note's first paragraph at a person's pace: an input rule fires on the key after it. */
  const typeNew = async (page: EditorTab["page"], keys: string[]) => {
    await mount(page, "");
    await page.locator(".ProseMirror").click();
    for (const k of keys) {
      if (/^(Enter|Shift\+Enter|Tab|Home)$/.test(k))
        await page.keyboard.press(k, { delay: 20 });
      else await page.keyboard.type(k, { delay: 20 });
    }
  };

  it.each([
    ["a wikilink", "[[Plan]] after", "[[Plan]] after\n"],
    ["a wikilink with a label", "[[Q|Label]] more", "[[Q|Label]] more\n"],
    [
      "a Markdown link",
      "[x](http://a.example/) tail",
      "[x](http://a.example/) tail\n",
    ],
    [
      "a full stop after a wikilink",
      "See [[Other note]].",
      "See [[Other note]].\n",
    ],
  ])("keeps text typed after %s outside it", async (_name, typed, saved) => {
    const { page } = tab();
    await typeNew(page, [typed]);
    expect(await lastSaved(page)).toBe(saved);
    expect(
      await page.locator(".ProseMirror a").last().textContent(),
    ).not.toContain(typed.slice(-3));
  });

  it("makes a picture of an image typed in Markdown", async () => {
    const { page } = tab();
    await typeNew(page, ["A ![logo](http://a.example/logo.png) end"]);
    expect(await page.locator(".ProseMirror .quillory-image").count()).toBe(1);
    expect(await page.locator(".ProseMirror a").count()).toBe(0);
    expect(await lastSaved(page)).toBe(
      "A ![logo](http://a.example/logo.png) end\n",
    );
  });

  it("writes empty paragraphs and a leading space as a person would", async () => {
    const { page } = tab();
    await typeNew(page, ["one", "Enter", "Enter", "Enter", "two"]);
    expect(await page.locator(".ProseMirror > p").count()).toBe(4);
    expect(await lastSaved(page)).toBe("one\n\ntwo\n");

    await mount(page, "# Title\n\nText\n");
    await caretAtEnd(page, "p");
    await page.keyboard.press("Home");
    await page.keyboard.type(" ");
    await page.keyboard.press("End");
    await page.keyboard.type(" end");
    expect(await lastSaved(page)).toBe("# Title\n\nText end\n");
  });

  it("puts the caret in the first cell of a table made from the slash menu", async () => {
    const { page } = tab();
    await typeNew(page, ["/table", "Enter", "Name", "Tab", "Age"]);
    expect(
      await page.locator(".ProseMirror table th").first().textContent(),
    ).toBe("Name");
    expect(await page.locator(".ProseMirror > p").count()).toBeLessThanOrEqual(
      1,
    );
    expect(await lastSaved(page)).toMatch(/^\| Name \| Age \| +\|\n/);
  });

  it("highlights a code block with a language as soon as it is made", async () => {
    const { page } = tab();
    await typeNew(page, ["```js ", "const a = 1;"]);
    await expect
      .poll(() => page.locator(".ProseMirror pre .token").count())
      .toBeGreaterThan(0);
    expect(await lastSaved(page)).toBe("```js\nconst a = 1;\n```\n");
  });

  it("makes a task of [ ] typed at the start of a list item", async () => {
    const { page } = tab();
    await typeNew(page, ["- ", "[ ] ", "todo"]);
    expect(await page.locator(".ProseMirror .task-checkbox").count()).toBe(1);
    expect(await lastSaved(page)).toBe("- [ ] todo\n");
  });
});

describe("menus and widgets", () => {
  const options = (page: EditorTab["page"]) =>
    page
      .locator('.slash-menu[data-show="true"] [role="option"]')
      .evaluateAll((os) => os.map((o) => o.getAttribute("data-id")));

  it("narrows the slash menu as the query grows and only at the start of a paragraph", async () => {
    const { page } = tab();
    await mount(page, "");
    await page.locator(".ProseMirror").click();
    await page.keyboard.type("/");
    await expect.poll(() => options(page)).toHaveLength(12);
    await page.keyboard.type("tab");
    await expect.poll(() => options(page)).toEqual(["table"]);
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("ol");
    await expect.poll(() => options(page)).toEqual(["numbered-list", "table"]);
    await page.keyboard.type("zz");
    await expect
      .poll(() => page.locator(".slash-menu").getAttribute("data-show"))
      .toBe("false");

    await mount(page, "text\n");
    await caretAtEnd(page, "p");
    await page.keyboard.type(" /");
    // The menu follows the editor on a zero-delay timer.
    await nextTurn(page);
    expect(await page.locator(".slash-menu").getAttribute("data-show")).toBe(
      "false",
    );
  });

  it("picks an item by keyboard and by mouse", async () => {
    const { page } = tab();
    await mount(page, "");
    await page.locator(".ProseMirror").click();
    await page.keyboard.type("/");
    await expect.poll(() => options(page)).toHaveLength(12);
    await page.keyboard.press("ArrowUp");
    await expect
      .poll(() =>
        page
          .locator('[role="option"][aria-selected="true"]')
          .getAttribute("data-id"),
      )
      .toBe("table");
    await page.keyboard.press("ArrowDown");
    for (let i = 0; i < 2; i += 1) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("Sub", { delay: 20 });
    expect(await lastSaved(page)).toBe("## Sub\n");

    await mount(page, "");
    await page.locator(".ProseMirror").click();
    await page.keyboard.type("/table");
    await page.locator('[role="option"][data-id="table"]').click();
    expect(await page.locator(".ProseMirror table tr").count()).toBe(3);
    expect(
      await page.locator(".ProseMirror table tr:first-child th").count(),
    ).toBe(3);
    // The table toolbar shows while the caret is in the table.
    await page.locator(".ProseMirror table td").first().click();
    await expect
      .poll(() => page.locator(".table-toolbar").isVisible())
      .toBe(true);
    await page.locator(".table-toolbar-btn", { hasText: "+ Row ↓" }).click();
    expect(await page.locator(".ProseMirror table tr").count()).toBe(4);
  });

  it("reports nothing of a command while it is typed, however long the pause, and the block it makes after", async () => {
    const { page } = tab();
    await mount(page, "Intro.\n");
    await caretAtEnd(page, "p");
    await page.keyboard.press("Enter");
    await page.clock.install();
    await page.keyboard.type("/table");
    await expect.poll(() => options(page)).toEqual(["table"]);
    await page.clock.runFor(2000);
    expect(await page.evaluate(() => window.editorPage.changes)).toEqual([]);
    await page.keyboard.press("Enter");
    await page.clock.runFor(2000);
    expect(await page.evaluate(() => window.editorPage.changes)).toEqual([
      "Intro.\n\n| | | |\n| :- | :- | :- |\n| | | |\n| | | |\n",
    ]);

    // A menu closed with Escape leaves the text typed as the note's.
    await mount(page, "Intro.\n");
    await caretAtEnd(page, "p");
    await page.keyboard.press("Enter");
    await page.keyboard.type("/quo");
    await expect.poll(() => options(page)).toEqual(["blockquote"]);
    await page.keyboard.press("Escape");
    await page.clock.runFor(2000);
    expect(await lastSaved(page)).toBe("Intro.\n\n/quo\n");
  });

  it("shows the table toolbar clear of the line above a table, a new one or one written before", async () => {
    const { page } = tab();
    const covers = () =>
      page.evaluate(() => {
        const bar = document.querySelector(".table-toolbar")!;
        const range = document.createRange();
        range.selectNodeContents(document.querySelector(".ProseMirror > p")!);
        const a = bar.getBoundingClientRect();
        const b = range.getBoundingClientRect();
        return (
          getComputedStyle(bar).display !== "none" &&
          a.left < b.right &&
          b.left < a.right &&
          a.top < b.bottom &&
          b.top < a.bottom
        );
      });
    await mount(
      page,
      "A line above the table that runs a long way across the page, far to the right\n\n| a | b |\n| - | - |\n| 1 | 2 |\n",
    );
    await page.locator(".ProseMirror table td").first().click();
    await expect
      .poll(() => page.locator(".table-toolbar").isVisible())
      .toBe(true);
    expect(await covers()).toBe(false);

    await mount(
      page,
      "A line above the table that runs a long way across the page, far to the right\n",
    );
    await caretAtEnd(page, "p");
    await page.keyboard.press("Enter", { delay: 20 });
    await page.keyboard.type("/table", { delay: 20 });
    await page.locator('[role="option"][data-id="table"]').click();
    await page.locator(".ProseMirror table th").first().click();
    await expect
      .poll(() => page.locator(".table-toolbar").isVisible())
      .toBe(true);
    expect(await covers()).toBe(false);
  });

  it("formats a selection from the toolbar and shows which marks it has", async () => {
    const { page } = tab();
    await mount(page, "Some [linked](https://x.example) words\n");
    await page.locator(".ProseMirror a").evaluate((a) => {
      const range = document.createRange();
      range.selectNodeContents(a);
      (a.closest(".ProseMirror") as HTMLElement).focus();
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
    });
    const toolbar = page.locator('.style-toolbar[data-show="true"]');
    await expect.poll(() => toolbar.isVisible()).toBe(true);
    expect(
      await toolbar
        .locator(".style-toolbar-btn.active")
        .evaluateAll((bs) => bs.map((b) => b.getAttribute("data-id"))),
    ).toEqual(["link"]);
    await toolbar.locator('[data-id="bold"]').dispatchEvent("pointerdown");
    await toolbar.locator('[data-id="link"]').dispatchEvent("pointerdown");
    expect(await lastSaved(page)).toBe("Some **linked** words\n");
  });

  it("ticks a task and changes a code block's language", async () => {
    const { page } = tab();
    await mount(
      page,
      "- [ ] todo\n\n```toml\na = 1\n```\n\n```sh\necho hi\n```\n",
    );
    await page.locator(".task-checkbox").click();
    expect(await lastSaved(page)).toContain("- [x] todo\n");

    const selects = page.locator(".code-fence_selector");
    expect(await selects.nth(0).inputValue()).toBe("toml");
    expect(
      await selects
        .nth(1)
        .evaluate((s) => (s as HTMLSelectElement).selectedIndex),
    ).toBe(-1);
    // toml has no grammar; sh is highlighted as bash.
    expect(
      await page.locator(".code-fence").nth(0).locator(".token").count(),
    ).toBe(0);
    expect(
      await page.locator(".code-fence").nth(1).locator(".token").count(),
    ).toBeGreaterThan(0);
    await selects.nth(0).focus();
    expect(await selects.nth(0).locator("option").count()).toBe(27);
    await selects.nth(0).selectOption("python");
    expect(await lastSaved(page)).toContain("```python\na = 1\n```");
  });
});

describe("text direction under a right-to-left interface", () => {
  it("lays each block out the way its own text reads, code always left to right and clear of its language badge", async () => {
    const { page } = tab();
    await page.evaluate(() => (document.documentElement.dir = "rtl"));
    try {
      await mount(
        page,
        [
          "# Agenda for the week",
          "",
          "Plan the release.",
          "",
          "مرحبا بالعالم",
          "",
          "- first item",
          "",
          "> quoted line",
          "",
          "| Name | Value |",
          "| - | - |",
          "| a | 1 |",
          "",
          "```python",
          "def hello(name):",
          "    return name",
          "```",
          "",
        ].join("\n"),
      );
      const layout = await page.evaluate(() => {
        const root = document.querySelector(".ProseMirror")!;
        const direction = (selector: string) =>
          getComputedStyle(root.querySelector(selector)!).direction;
        const textBox = (el: Element) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          return range.getBoundingClientRect();
        };
        const code = root.querySelector(".code-fence pre code")!;
        const badge = root
          .querySelector(".code-fence_selector-wrapper")!
          .getBoundingClientRect();
        const firstLine = textBox(code);
        const english = root.querySelector("p")!;
        const cells = [...root.querySelectorAll("tr:first-child > *")].map(
          (c) => c.getBoundingClientRect().left,
        );
        return {
          heading: direction("h1"),
          paragraph: direction("p"),
          arabic: direction("p:nth-of-type(2)"),
          item: direction("li"),
          quote: direction("blockquote"),
          table: direction("table"),
          code: direction(".code-fence pre"),
          // English text starts at the paragraph's left edge.
          englishAtLeft:
            Math.abs(
              textBox(english).left - english.getBoundingClientRect().left,
            ) < 2,
          columnsLeftToRight: cells[0] < cells[1],
          codeAtLeft:
            firstLine.left - code.getBoundingClientRect().left < 10 &&
            firstLine.right < badge.left,
        };
      });
      expect(layout).toEqual({
        heading: "ltr",
        paragraph: "ltr",
        arabic: "rtl",
        item: "ltr",
        quote: "ltr",
        table: "ltr",
        code: "ltr",
        englishAtLeft: true,
        columnsLeftToRight: true,
        codeAtLeft: true,
      });
      expect(await flushed(page)).toEqual([]);
    } finally {
      await page.evaluate(() => (document.documentElement.dir = "ltr"));
    }
  });
});
