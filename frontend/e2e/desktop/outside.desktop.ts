// Notes changed outside the app while it is open (a sync tool, git, another
// editor), with real keys typed on the window: nothing the app writes replaces
// a change it has not shown, a removed or moved note is not brought back, and
// the tree follows what appears on disk.
import {
  appendFileSync,
  existsSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { describe, expect, it } from "vitest";
import { TREE_ROW, sharedApp, waitUntil, type DesktopApp } from "./app";
import { WebDriverError } from "./webdriver";

const QUESTION = '[data-testid="file-changed"]';
const GONE = '[data-testid="note-gone"]';

async function openNote(app: DesktopApp, name: string, shown: string) {
  await app.click(TREE_ROW, { text: name });
  await app.waitForNote(shown);
}

/** Presses one of the question's buttons; the toast may draw itself anew meanwhile. */
async function answer(app: DesktopApp, text: string): Promise<void> {
  await waitUntil(
    () =>
      app.click(`${QUESTION} button`, { text }).then(
        () => true,
        (err) => {
          if (err instanceof WebDriverError && /stale/.test(err.message))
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

describe("a note changed outside the app", () => {
  const desktop = sharedApp({
    vault: {
      "Appended.md": "# Appended\n\nFirst line.\n",
      "Replaced.md": "# Replaced\n\nOld version.\n",
      "Busy append.md": "# Busy append\n\nMine.\n",
      "Busy replace.md": "# Busy replace\n\nMine.\n",
      "Removed.md": "# Removed\n\nStill here.\n",
      "Projects/Plan.md": "# Plan\n\nStep one.\n",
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

  it("with unsaved text asks first, writes nothing before the answer, and then does what the user chose", async () => {
    const { app } = desktop;
    const cases = [
      {
        name: "Busy append",
        outside: (path: string) => appendFileSync(path, "\ntheirs\n"),
        answer: "Keep my edits",
        shown: "Mine. typing along",
        after: "# Busy append\n\nMine. typing along\n",
      },
      {
        name: "Busy replace",
        outside: (path: string) =>
          replaceByRename(path, "# Busy replace\n\nUpstream.\n"),
        answer: "Load from disk",
        shown: "Upstream.",
        after: "# Busy replace\n\nUpstream.\n",
      },
    ];
    for (const c of cases) {
      const path = app.home.vaultPath(`${c.name}.md`);
      await openNote(app, c.name, "Mine.");
      await app.caretToNoteEnd();
      // A key every 60 ms: the text stays unsaved while the keys come.
      const typing = app.keys(" typing along", 60);
      await app.waitForNote("Mine. typ");
      c.outside(path);
      // What is on disk now stays until the answer (a save of the first keys
      // may have landed before the change).
      const changed = app.home.read(path);
      expect(changed).toMatch(/theirs|Upstream/);
      await app.find(QUESTION);
      await typing;
      await app.waitForNote("Mine. typing along");
      expect(app.home.read(path)).toBe(changed);
      await answer(app, c.answer);
      await app.waitForGone(QUESTION);
      await app.waitForNote(c.shown);
      await app.waitForFile(path, c.after);
    }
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
    await app.keys("Q");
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
});
