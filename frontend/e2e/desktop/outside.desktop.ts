// Notes changed outside the app while it is open (a sync tool, git, another
// editor), with real keys typed on the window: nothing the app writes replaces
// a change it has not shown, a removed or moved note is not brought back, and
// the tree follows what appears on disk.
import { execFileSync } from "node:child_process";
import {
  appendFileSync,
  existsSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { describe, expect, it } from "vitest";
import {
  Key,
  NOTE_EDITOR,
  TREE_ROW,
  sharedApp,
  waitUntil,
  type DesktopApp,
} from "./app";
import { WebDriverError } from "./webdriver";

const QUESTION = '[data-testid="file-changed"]';
/** Text the rich editor writes back byte for byte only while it knows the note's own bytes. */
const MARKED = "* kept __as__ typed\n* by its author";
const GONE = '[data-testid="note-gone"]';

async function openNote(app: DesktopApp, name: string, shown: string) {
  await app.click(TREE_ROW, { text: name });
  await app.waitForNote(shown);
}

/** Presses one of the question's buttons; the toast may draw itself anew, or still slide in. */
async function answer(app: DesktopApp, text: string): Promise<void> {
  await waitUntil(
    () =>
      app.click(`${QUESTION} button`, { text }).then(
        () => true,
        (err) => {
          if (
            err instanceof WebDriverError &&
            /stale|not interactable/.test(err.message)
          )
            return false;
          throw err;
        },
      ),
    `the answer "${text}"`,
  );
}

/** Replaces the note the way git and sync tools do: a new file renamed over it. */
function replaceByRename(path: string, text: string): void {
  writeFileSync(`${path}.incoming`, text);
  renameSync(`${path}.incoming`, path);
}

/** Writes the note anew the way `git checkout` does: the old file removed, a new one written. */
function checkOut(path: string, text: string): void {
  rmSync(path);
  writeFileSync(path, text);
}

/** The last paragraph of the open note as its editor shows it. */
const lastParagraph = (app: DesktopApp) =>
  app.run<string>(
    `const ps = document.querySelectorAll('[data-testid="editor-area"] .ProseMirror p');
    return ps.length ? ps[ps.length - 1].innerText : "";`,
  );

/** The open note's text as its view shows it. */
const noteShown = (app: DesktopApp) =>
  app.run<string>(
    "return document.querySelector(arguments[0])?.innerText ?? '';",
    NOTE_EDITOR,
  );

/** Puts the caret right after the first `words` of the open note's editor. */
async function caretAfter(app: DesktopApp, words: string): Promise<void> {
  await waitUntil(
    () =>
      app.run<boolean>(
        `const root = document.querySelector(arguments[0]);
        if (!root) return false;
        const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const at = node.data.indexOf(arguments[1]);
          if (at < 0) continue;
          root.focus();
          getSelection().collapse(node, at + arguments[1].length);
          return true;
        }
        return false;`,
        NOTE_EDITOR,
        words,
      ),
    `the words "${words}" in the note's editor`,
  );
}

/** The open note in the plain text view. */
async function asText(app: DesktopApp): Promise<void> {
  await app.press(Key.Control, ".");
  await app.find('[data-testid="text-view"] .cm-content');
}

describe("a note changed outside the app", () => {
  const desktop = sharedApp({
    vault: {
      "Appended.md": "# Appended\n\nFirst line.\n",
      "Replaced.md": "# Replaced\n\nOld version.\n",
      "Busy append.md": "# Busy append\n\nMine.\n",
      "Busy replace.md": "# Busy replace\n\nMine.\n",
      "Removed.md": "# Removed\n\nStill here.\n",
      "Projects/Plan.md": "# Plan\n\nStep one.\n",
      "Saved.md": "# Saved\n\nStill here.\n",
      "Trips/Route.md": "# Route\n\nDay one.\n",
      // The list and the bold in the author's own markers, which the editor would not write.
      "Caret rich.md": `# Caret rich\n\nBravo original by hand.\n\n${MARKED}\n\nCaret line.\n\nTail.`,
      "Caret plain.md": `# Caret plain\n\nBravo original by hand.\n\n${MARKED}\n\nCaret line.\n\nTail.`,
      "Undo rich.md": "# Undo rich\n\nMine.\n\nTheirs.",
      "Undo plain.md": "# Undo plain\n\nMine.\n\nTheirs.",
    },
  });

  it("with nothing unsaved shows the disk's text at once, keeps the caret, and the next key keeps the outside line", async () => {
    const { app } = desktop;
    const path = app.home.vaultPath("Appended.md");
    await openNote(app, "Appended", "First line.");
    await app.caretToNoteEnd();
    await app.keys(" A");
    await app.waitForFile(path, "# Appended\n\nFirst line. A\n");
    appendFileSync(path, "\nmore from outside\n");
    await app.waitForNote("more from outside");
    await app.keys("B");
    await app.waitForFile(
      path,
      "# Appended\n\nFirst line. AB\n\nmore from outside\n",
    );
  });

  it("with nothing unsaved takes a replaced note whole, and the next key writes into the new version", async () => {
    const { app } = desktop;
    const path = app.home.vaultPath("Replaced.md");
    await openNote(app, "Replaced", "Old version.");
    replaceByRename(path, "# Replaced\n\nUpstream version.\n");
    await app.waitForNote("Upstream version.");
    await app.caretToNoteEnd();
    await app.keys(" X");
    await app.waitForFile(path, "# Replaced\n\nUpstream version. X\n");
  });

  it("with unsaved text takes another program's lines in as the keys keep coming, and saves both", async () => {
    const { app } = desktop;
    const path = app.home.vaultPath("Busy append.md");
    await openNote(app, "Busy append", "Mine.");
    await app.caretToNoteEnd();
    // A key every 60 ms: the text stays unsaved while the keys come.
    const TYPED = " typing along while lines come in";
    const typing = app.keys(TYPED, 60);
    await app.waitForNote("Mine. typ");
    let theirs = "";
    for (let i = 1; i <= 5; i += 1) {
      appendFileSync(path, `\nline ${i}\n`);
      theirs += `\nline ${i}\n`;
      await app.waitForNote(`line ${i}`);
    }
    await typing;
    await app.waitForFile(path, `# Busy append\n\nMine.${TYPED}\n${theirs}`);
    expect(await app.query(QUESTION)).toBeNull();
  });

  it("with unsaved text in the line changed outside asks first, writes nothing before the answer, and then does what the user chose", async () => {
    const { app } = desktop;
    const path = app.home.vaultPath("Busy replace.md");
    await openNote(app, "Busy replace", "Mine.");
    await app.caretToNoteEnd();
    const typing = app.keys(" typing along", 60);
    await app.waitForNote("Mine. typ");
    replaceByRename(path, "# Busy replace\n\nUpstream.\n");
    await app.find(QUESTION);
    await typing;
    await app.waitForNote("Mine. typing along");
    expect(app.home.read(path)).toBe("# Busy replace\n\nUpstream.\n");
    await answer(app, "Load from disk");
    await app.waitForGone(QUESTION);
    await app.waitForNote("Upstream.");
    await app.waitForFile(path, "# Busy replace\n\nUpstream.\n");
  });

  it("is not brought back once removed until the user saves it again", async () => {
    const { app } = desktop;
    const path = app.home.vaultPath("Removed.md");
    await openNote(app, "Removed", "Still here.");
    await app.caretToNoteEnd();
    rmSync(path);
    await app.keys("Z");
    await app.find(GONE, { text: "removed outside Quillory" });
    await app.waitForGone(TREE_ROW, { text: "Removed" });
    expect(existsSync(path)).toBe(false);
    await app.click(`${GONE} button`, { text: "Save it here again" });
    await app.waitForFile(path, (text) => text.startsWith("# Removed\n"));
    await app.waitForGone(GONE);
  });

  it("moved away with its folder is not written at the old place, and opens at the new one", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Projects" });
    await openNote(app, "Plan", "Step one.");
    await app.caretToNoteEnd();
    renameSync(app.home.vaultPath("Projects"), app.home.vaultPath("Work"));
    await app.find(GONE, { text: "moved or renamed outside Quillory" });
    await app.find(TREE_ROW, { text: "Work" });
    await app.waitForGone(TREE_ROW, { text: "Projects" });
    expect(existsSync(app.home.vaultPath("Projects"))).toBe(false);
    expect(app.home.read(app.home.vaultPath("Work/Plan.md"))).toBe(
      "# Plan\n\nStep one.\n",
    );
    await app.click(`${GONE} button`, { text: "Open it there" });
    await app.waitForGone(GONE);
    await app.waitForNote("Step one.");
    await app.caretToNoteEnd();
    await app.keys(" Two");
    await app.waitForFile("Work/Plan.md", "# Plan\n\nStep one. Two\n");
    expect(existsSync(app.home.vaultPath("Projects"))).toBe(false);
  });

  it("shows a note that appears on disk in the tree", async () => {
    const { app } = desktop;
    writeFileSync(app.home.vaultPath("From outside.md"), "# New\n");
    await app.click(TREE_ROW, { text: "From outside" });
    await app.waitForNote("New");
  });

  it("'Save it here again' after an outside delete writes what the tab shows, the keys typed just before included", async () => {
    const { app } = desktop;
    const path = app.home.vaultPath("Saved.md");
    await openNote(app, "Saved", "Still here.");
    await app.caretToNoteEnd();
    // A key every 60 ms: the text stays unsaved while the keys come.
    const typing = app.keys(" typed before it went", 60);
    await app.waitForNote("Still here. typ");
    rmSync(path);
    await typing;
    await app.find(GONE, { text: "removed outside Quillory" });
    expect(existsSync(path)).toBe(false);
    const shown = await lastParagraph(app);
    expect(shown).toMatch(/^Still here\. typ/);
    await app.click(`${GONE} button`, { text: "Save it here again" });
    await app.waitForFile(path, `# Saved\n\n${shown}\n`);
    await app.waitForGone(GONE);
    // Closed and opened again, the note holds those words (a space the keys
    // stopped after ends the paragraph, which shows without it).
    await app.press(Key.Control, "w");
    await openNote(app, "Saved", shown.trimEnd());
  });

  it("'Open it there' after an outside folder rename asks about the unsaved keys before writing anything, and keeps them there", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Trips" });
    await openNote(app, "Route", "Day one.");
    await app.caretToNoteEnd();
    const typing = app.keys(" and day two", 60);
    await app.waitForNote("Day one. and");
    renameSync(app.home.vaultPath("Trips"), app.home.vaultPath("Journeys"));
    await typing;
    await app.find(GONE, { text: "moved or renamed outside Quillory" });
    const shown = await lastParagraph(app);
    expect(shown).toMatch(/^Day one\. and/);
    await app.click(`${GONE} button`, { text: "Open it there" });
    await app.find(QUESTION);
    expect(app.home.read(app.home.vaultPath("Journeys/Route.md"))).toBe(
      "# Route\n\nDay one.\n",
    );
    await answer(app, "Keep my edits");
    await app.waitForFile("Journeys/Route.md", `# Route\n\n${shown}\n`);
    await app.waitForGone(GONE);
    expect(existsSync(app.home.vaultPath("Trips"))).toBe(false);
  });

  it.each([
    ["rich editor", "Caret rich", false],
    ["plain text view", "Caret plain", true],
  ])(
    "in the %s, after sed -i and a git checkout the caret stays beside the same words and the next keys land there",
    async (_view, name, text) => {
      const { app } = desktop;
      const path = app.home.vaultPath(`${name}.md`);
      const note = (bravo: string, caret: string, tail: string) =>
        `# ${name}\n\nBravo ${bravo}.\n\n${MARKED}\n\nCaret line${caret}.\n\n${tail}`;
      await openNote(app, name, "Caret line.");
      if (text) await asText(app);
      await caretAfter(app, "Caret line");
      // A longer line above the caret.
      execFileSync("sed", [
        "-i",
        "s/original by hand/replaced by sed, on a longer line/",
        path,
      ]);
      await app.waitForNote("replaced by sed, on a longer line");
      await app.keys(" K2");
      await app.waitForFile(
        path,
        note("replaced by sed, on a longer line", " K2", "Tail."),
      );
      // Lines changed above and below it.
      checkOut(path, note("checked out", " K2", "Tail, checked out too."));
      await app.waitForNote("Tail, checked out too.");
      await app.keys(" K3");
      await app.waitForFile(
        path,
        note("checked out", " K2 K3", "Tail, checked out too."),
      );
    },
  );

  it.each([
    ["rich editor", "Undo rich", false],
    ["plain text view", "Undo plain", true],
  ])(
    "in the %s, undo after an outside change takes back the user's own keys and keeps the change",
    async (_view, name, text) => {
      const { app } = desktop;
      const path = app.home.vaultPath(`${name}.md`);
      await openNote(app, name, "Theirs.");
      if (text) await asText(app);
      await app.caretToNoteEnd();
      await app.keys(" typed");
      await app.waitForFile(path, `# ${name}\n\nMine.\n\nTheirs. typed`);
      execFileSync("sed", ["-i", "s/^Mine\\.$/Mine, changed outside./", path]);
      await app.waitForNote("Mine, changed outside.");
      // Keys that came apart (on a busy machine) are taken back a run at a
      // time: Ctrl+Z till they are gone, as a person presses it.
      for (let shown = await noteShown(app); shown.includes("Theirs. t");) {
        await app.controlKey("z");
        const before = shown;
        await waitUntil(
          async () => (shown = await noteShown(app)) !== before,
          "Ctrl+Z to take back keys",
        );
      }
      await app.waitForFile(
        path,
        `# ${name}\n\nMine, changed outside.\n\nTheirs.`,
      );
    },
  );
});
