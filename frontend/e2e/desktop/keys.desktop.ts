// Keys typed on the display's keyboard (XTEST, as a person's arrive) reach the note
// they were typed for, in order, where the caret is: from the moment the window's
// process starts, in a note renamed without its extension, at the far end of a long
// note still coming in, and after an outside change of the open note. Run it beside
// a CPU hog: that is where keys used to go missing.
import { execFileSync } from "node:child_process";
import { renameSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { describe, expect, it } from "vitest";
import { EXAMPLE_NOTE_TEXT } from "../../src/bridge/exampleNote";
import { RICH_EDITOR_LIMIT_BYTES } from "../../src/tabs/fileKinds";
import { baseTestMs, longTest } from "../deadline";
import {
  DesktopApp,
  Home,
  Key,
  NOTE_EDITOR,
  PlainApp,
  TREE_ROW,
  VAULT_IN_HOME,
  WINDOW_TITLE,
  nothingHappensFor,
  ipcTool,
  sharedApp,
  waitUntil,
} from "./app";
import { KEYSYM, Keyboard, Windows } from "./x11";

const TYPING_MS = 15_000;
const KEY_GAP_MS = 60;
const TYPED = "abcdefghijklmnopqrstuvwxyz0123456789";

/** Whether the process's window is on the screen, where the keyboard's keys reach it. */
async function windowShown(pid: number): Promise<boolean> {
  const windows = await Windows.of(pid).catch(() => null);
  if (!windows) return false;
  try {
    const window = windows.titled(WINDOW_TITLE);
    return window !== undefined && (await windows.viewable(window));
  } finally {
    windows.disconnect();
  }
}

it(
  "keeps every key typed from the moment the process starts, below the welcome note a new user gets",
  longTest(2),
  async () => {
    const home = new Home();
    const keyboard = await Keyboard.open();
    const app = PlainApp.launch(home);
    try {
      // A key every 60 ms from the start on, for 15 s. Until the window is on the
      // screen a key has nowhere to go (as for a person, who types into nothing
      // then): those ticks pass without a key. From then on every key counts.
      const started = Date.now();
      let typed = "";
      let shown = false;
      for (let tick = 0; (tick + 1) * KEY_GAP_MS <= TYPING_MS; tick += 1) {
        const wait = started + tick * KEY_GAP_MS - Date.now();
        if (wait > 0) await sleep(wait);
        shown ||= await windowShown(app.pid);
        if (!shown) continue;
        const ch = TYPED[tick % TYPED.length];
        await keyboard.press(ch.charCodeAt(0));
        typed += ch;
      }
      expect(typed.length).toBeGreaterThan(0);
      // The keys go into a paragraph of their own after the note, the rest of
      // it byte for byte as it was written.
      const path = home.path(`${VAULT_IN_HOME}/Example Note.md`);
      const expected = `${EXAMPLE_NOTE_TEXT}\r\n${typed}\r\n`;
      await waitUntil(
        () => home.read(path) === expected,
        `the welcome note to end in the ${typed.length} keys typed (it holds ${JSON.stringify(home.read(path))}; the log: ${home.read(".config/Quillory/debug.log")})`,
      );
      await app.controlKey("q");
      expect(await app.waitForExit()).toBe(0);
      expect(home.read(path)).toBe(expected);
    } finally {
      keyboard.disconnect();
      await app.stop();
      home.remove();
    }
  },
);

it("puts a passphrase typed before the lock screen shows into its field, never into a note", async () => {
  const PASSPHRASE = "open sesame";
  const app = await DesktopApp.start({
    prepare: async (home) => {
      await ipcTool(home, [
        {
          cmd: "write_file",
          args: { filePath: home.vaultPath("Diary.md"), text: "Dear diary" },
        },
        {
          cmd: "migrate_fs_to_db",
          args: { passphrase: PASSPHRASE, force: false },
        },
        {
          cmd: "write_vault_settings",
          args: {
            vaultPath: home.vault,
            json: '{"storageBackend":"libsql","encryptionEnabled":true}',
          },
        },
      ]);
    },
  });
  try {
    // Typed as soon as the window is on the screen, whether the page's lock
    // screen is there yet or not; Enter once the field shows what was typed.
    await waitUntil(() => windowShown(app.pid), "the window to show");
    const keyboard = await app.keyboard();
    await keyboard.type(PASSPHRASE, KEY_GAP_MS);
    let held: unknown;
    await waitUntil(async () => {
      held = await app.run<unknown>(
        "const e = document.activeElement; return e && { tag: e.tagName, value: e.value ?? e.textContent };",
      );
      return (held as { value?: unknown } | null)?.value === PASSPHRASE;
    }, "the lock screen's field to hold the passphrase").catch((err) => {
      throw new Error(`${err.message}; the focus held ${JSON.stringify(held)}`);
    });
    await keyboard.press(KEYSYM.Return);
    await openNote(app, "Diary", "Dear diary");
    expect(
      await app.run<string>(
        "return document.querySelector(arguments[0]).innerText;",
        NOTE_EDITOR,
      ),
    ).not.toContain("sesame");
  } finally {
    await app.stop();
  }
});

/** Opens the note `name` from the tree and waits for its editor to show `shown`. */
async function openNote(
  app: DesktopApp,
  name: string,
  shown: string,
): Promise<void> {
  await app.click(TREE_ROW, { text: name });
  await app.waitForNote(shown);
}

/** Waits for the note just opened to take the focus, which it does a moment after it shows. */
async function noteFocused(app: DesktopApp): Promise<void> {
  await waitUntil(
    () =>
      app.run<boolean>(
        "return !!document.activeElement?.closest('[data-testid=\"editor-area\"]');",
      ),
    "the opened note to take the focus",
  );
}

/** Renames the note `from` in the tree with the keys a person uses: F2, Ctrl+A, the name, Enter. */
async function renameInTree(
  app: DesktopApp,
  from: string,
  to: string,
): Promise<void> {
  const keyboard = await app.keyboard();
  // Only once the note just opened has the focus does the person go back to its row.
  await noteFocused(app);
  await app.focus(TREE_ROW, from);
  await app.press(Key.F2);
  // The field selects the name without its extension as it takes the focus.
  await waitUntil(
    () =>
      app.run<boolean>(
        "return document.activeElement?.matches('.sidebar-rename') ?? false;",
      ),
    "the rename field to take the focus",
  );
  await keyboard.press("a".charCodeAt(0), { control: true });
  await keyboard.type(to, KEY_GAP_MS);
  await keyboard.press(KEYSYM.Return);
}

describe("a note renamed without its extension", () => {
  const desktop = sharedApp({
    vault: { "Day.md": "# Day\n\nPlans.\n", "Week.md": "# Week\n\nGoals.\n" },
  });

  it("is asked about, Enter names it as a note again, and what is typed next goes where the caret was, its leading space included", async () => {
    const { app } = desktop;
    const keyboard = await app.keyboard();
    await openNote(app, "Day", "Plans.");
    await noteFocused(app);
    await keyboard.press(KEYSYM.End, { control: true });
    await renameInTree(app, "Day", "Monday");
    await app.find(".dialog-title", { text: "Keep it a note?" });
    await waitUntil(
      () =>
        app.run<boolean>(
          "return document.activeElement?.textContent === arguments[0];",
          "Name it “Monday.md”",
        ),
      "the question's button that keeps it a note to have the focus",
    );
    await keyboard.press(KEYSYM.Return);
    await app.waitForFile("Monday.md", "# Day\n\nPlans.\n");
    expect(app.home.read(app.home.vaultPath("Day.md"))).toBeNull();
    await app.waitForGone(".dialog-title", { text: "Keep it a note?" });
    await keyboard.type(" ZED", KEY_GAP_MS);
    await app.waitForFile("Monday.md", "# Day\n\nPlans. ZED\n");
  });

  it("kept as typed says why it is not shown and takes no key", async () => {
    const { app } = desktop;
    await openNote(app, "Week", "Goals.");
    await renameInTree(app, "Week", "Goals");
    await app.click(".dialog-btn", { text: "Keep “Goals”" });
    await app.waitForFile("Goals", "# Week\n\nGoals.\n");
    await app.click(TREE_ROW, { text: "Goals" });
    await app.find(".Toastify", { text: "does not show “Goals”" });
    expect(await app.query(NOTE_EDITOR)).toBeNull();
    await (await app.keyboard()).type("ZED", KEY_GAP_MS);
    await nothingHappensFor(1000);
    expect(app.home.read(app.home.vaultPath("Goals"))).toBe(
      "# Week\n\nGoals.\n",
    );
  });
});

/** Ctrl+F, and the wait until the find bar's field has the focus. */
async function openFindBar(app: DesktopApp, keyboard: Keyboard): Promise<void> {
  await keyboard.press("f".charCodeAt(0), { control: true });
  await waitUntil(
    () =>
      app.run<boolean>(
        "return document.activeElement?.matches('.find-bar-input') ?? false;",
      ),
    "the find bar to take the keys",
  );
}

/** A note of about `bytes` bytes: sections of paragraphs, ending in one line. */
function longNote(bytes: number): string {
  const parts = ["# Long\n"];
  let size = parts[0].length;
  for (let i = 1; size < bytes; i += 1) {
    const section = `\n## Section ${i}\n\nParagraph ${i} with some words in it, to make up a note of a good length.\n\nAnother paragraph of section ${i}.\n`;
    parts.push(section);
    size += section.length;
  }
  parts.push("\nThe last line.\n");
  return parts.join("");
}

describe("a long note that is still coming in", () => {
  // As long as the rich editor opens, less a few sections.
  const LONG = longNote(RICH_EDITOR_LIMIT_BYTES - 16 * 1024);
  const desktop = sharedApp({
    vault: { "Long.md": LONG, "Short.md": "# Short\n\nA few words.\n" },
  });

  it("takes Ctrl+End to its real end, and what is typed next lands there", async () => {
    const { app } = desktop;
    const keyboard = await app.keyboard();
    await openNote(app, "Long", "Paragraph 1 with");
    await openNote(app, "Short", "A few words.");
    // Back to the long note from the switcher, and at once to its end.
    await app.press(Key.Control, "p");
    await app.typeKeys("Long");
    await app.find(".switcher-row-active", { text: "Long.md" });
    await app.typeKeys(Key.Enter);
    await app.waitForNote("Paragraph 1 with");
    await keyboard.press(KEYSYM.End, { control: true });
    await keyboard.type(" ENDEDIT", KEY_GAP_MS);
    await app.waitForFile(
      "Long.md",
      LONG.replace(/The last line\.\n$/, "The last line. ENDEDIT\n"),
      baseTestMs("desktop"),
    );
  });

  it("finds a word at its far end", async () => {
    const { app } = desktop;
    const keyboard = await app.keyboard();
    await openNote(app, "Short", "A few words.");
    await openNote(app, "Long", "Paragraph 1 with");
    // Typed once the caret shows in the find bar, as a person would.
    await openFindBar(app, keyboard);
    await keyboard.type("ENDEDIT", KEY_GAP_MS);
    await app.find(".find-bar-count", { text: "1/1" }).catch(async (err) => {
      const bar = await app.run<unknown>(
        "return { query: document.querySelector('.find-bar-input')?.value, count: document.querySelector('.find-bar-count')?.textContent, busy: !!document.querySelector('[aria-busy]') };",
      );
      throw new Error(`${err.message}; the find bar: ${JSON.stringify(bar)}`);
    });
  });
});

describe("a note changed outside the app by as many characters", () => {
  const TEXT = "# Caret\n\nalpha beta gamma\n\nsecond para\n";
  const desktop = sharedApp({
    vault: { "Caret.md": TEXT, "Swapped.md": TEXT.replace("Caret", "Swapped") },
  });
  const caret = (app: DesktopApp) =>
    app.texts('[data-testid="status-bar"] .status-bar-item');

  it.each([
    [
      "in place (sed -i)",
      "Caret",
      (path: string) => execFileSync("sed", ["-i", "s/gamma/GAMMA/", path]),
    ],
    [
      "through a new file renamed over it",
      "Swapped",
      (path: string) => {
        writeFileSync(
          `${path}.tmp`,
          TEXT.replace("Caret", "Swapped").replace("gamma", "GAMMA"),
        );
        renameSync(`${path}.tmp`, path);
      },
    ],
  ])(
    "%s keeps the caret where it was, and writes what is typed there, its space included",
    async (_how, name, change) => {
      const { app } = desktop;
      const path = app.home.vaultPath(`${name}.md`);
      await app.click(TREE_ROW, { text: name });
      await app.waitForNote("alpha beta gamma");
      await app.run(
        `const root = document.querySelector(arguments[0]);
        const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode())
          if (node.data === "alpha beta gamma") {
            root.focus();
            getSelection().collapse(node, node.data.length);
          }`,
        NOTE_EDITOR,
      );
      await expect.poll(() => caret(app)).toContain("Ln 2, Col 17");
      change(path);
      await app.waitForNote("alpha beta GAMMA");
      expect(await caret(app)).toContain("Ln 2, Col 17");
      await (await app.keyboard()).type(" K1", KEY_GAP_MS);
      const expected = app.home
        .read(path)!
        .replace("alpha beta GAMMA", "alpha beta GAMMA K1");
      await app.waitForFile(path, expected);
      await app.waitForNote("alpha beta GAMMA K1");
      expect(
        await app.run<string>(
          "return document.querySelector(arguments[0]).innerText;",
          NOTE_EDITOR,
        ),
      ).not.toContain("K1second");
    },
  );
});

describe("the focus after a click, the find bar or the switcher", () => {
  const TEXT = "# Focus\n\nalpha beta gamma\n\nlast words\n";
  const desktop = sharedApp({
    vault: Object.fromEntries(
      ["Click", "Find", "Enter", "Nothing", "Switch"].map((name) => [
        `${name}.md`,
        TEXT,
      ]),
    ),
  });

  /** Opens `name`, its caret at the end of the note from the keyboard once the note has the focus. */
  async function atNoteEnd(app: DesktopApp, name: string): Promise<void> {
    await openNote(app, name, "last words");
    await noteFocused(app);
    await (await app.keyboard()).press(KEYSYM.End, { control: true });
    await expect
      .poll(() => app.texts('[data-testid="status-bar"] .status-bar-item'))
      .toContain("Ln 3, Col 11");
  }

  it("puts the caret at the end of a short note on a click in the empty space below its text", async () => {
    const { app } = desktop;
    await openNote(app, "Click", "last words");
    const below = await app.run<{ x: number; y: number }>(
      `const text = document.querySelector(arguments[0]).getBoundingClientRect();
      const area = document.querySelector(".editor-scroll").getBoundingClientRect();
      return { x: Math.round(text.x + text.width / 2), y: Math.round(Math.min(area.bottom - 8, text.bottom + 60)) };`,
      NOTE_EDITOR,
    );
    await app.clickAt(below.x, below.y);
    await (await app.keyboard()).type(" K1", KEY_GAP_MS);
    await app.waitForFile(
      "Click.md",
      TEXT.replace("last words", "last words K1"),
    );
  });

  // [the note, what is typed into the find bar before Escape, where the typed key goes]
  const FIND: Array<[string, string, string]> = [
    ["Find", "beta", "alpha betaK2 gamma"],
    ["Enter", "beta\n", "alpha betaK2 gamma"],
    ["Nothing", "", "last wordsK2"],
  ];
  it.each(FIND)(
    "gives the keys back to %s after Escape from the find bar, at the match shown or where the caret was",
    async (name, query, typed) => {
      const { app } = desktop;
      const keyboard = await app.keyboard();
      await atNoteEnd(app, name);
      await openFindBar(app, keyboard);
      for (const ch of query)
        if (ch === "\n") await keyboard.press(KEYSYM.Return);
        else await keyboard.press(ch.charCodeAt(0));
      if (query) await app.find(".find-bar-count", { text: "1/1" });
      await keyboard.press(KEYSYM.Escape);
      await keyboard.type("K2", KEY_GAP_MS);
      await app.waitForFile(
        `${name}.md`,
        TEXT.replace(typed.replace("K2", ""), typed),
      );
    },
  );

  it("gives the keys back to the note after picking the note already shown in the quick switcher", async () => {
    const { app } = desktop;
    const keyboard = await app.keyboard();
    await atNoteEnd(app, "Switch");
    await keyboard.press("p".charCodeAt(0), { control: true });
    await app.find(".switcher-panel input");
    await keyboard.type("Switch", KEY_GAP_MS);
    await app.find(".switcher-row-active", { text: "Switch.md" });
    await keyboard.press(KEYSYM.Return);
    await app.waitForGone(".switcher-panel");
    await keyboard.type(" K3", KEY_GAP_MS);
    await app.waitForFile(
      "Switch.md",
      TEXT.replace("last words", "last words K3"),
    );
  });
});

describe("on a machine busy elsewhere", () => {
  const EDITOR_AREA = '[data-testid="editor-area"]';
  const desktop = sharedApp({
    vault: { "Busy.md": "# Busy\n\nfirst words\n" },
  });

  it(
    "opens a note in the rich editor however long it takes, and writes what is typed into it",
    longTest(2),
    async () => {
      const { app } = desktop;
      await app.find(TREE_ROW, { text: "Busy" });
      const row = await app.run<{ x: number; y: number }>(
        `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.textContent.includes("Busy")).getBoundingClientRect();
      return { x: Math.round(row.x + row.width / 2), y: Math.round(row.y + row.height / 2) };`,
        TREE_ROW,
      );
      // The page gets 5 ms in every 405 from the click until the note shows:
      // its editor takes far longer to be made than the 3 s Milkdown waits for
      // a step by default. A rich editor that gave up shows the note as text,
      // below a notice saying so. Meanwhile the tab says it is loading.
      const shown = await app.starved(async () => {
        await app.clickAt(row.x, row.y);
        await app.find(`${EDITOR_AREA} [role="status"]`, { text: "Loading" });
        return app.find(`${NOTE_EDITOR}, ${EDITOR_AREA} .editor-notice`);
      });
      expect(await shown.attribute("class")).toContain("ProseMirror");
      expect(app.log()).not.toContain("rich editor failed");
      await noteFocused(app);
      await app.caretToNoteEnd();
      await (await app.keyboard()).type(" K4", KEY_GAP_MS);
      await app.waitForFile("Busy.md", "# Busy\n\nfirst words K4\n");
    },
  );
});
