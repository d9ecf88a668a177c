// Pictures that come from outside the page: copied in another program and pasted
// with Ctrl+V, or dragged from a file manager onto the note. Each is stored in the
// vault, and still shows after the application starts again.

import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  DesktopApp,
  Key,
  TREE_ROW,
  intoEncryptedDatabase,
  intoDatabaseVault,
  ipcTool,
  waitUntil,
  type Home,
} from "./app";
import { longTest } from "../deadline";

// A 24 x 16 gradient, the picture copied to the clipboard.
const GRADIENT = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAACk0lEQVR42g3MkQLFIABA0XiSjONJMo4nyTieJON4kozjSTKOJ8nleJLsO947H3CEEAyCUaAEk2AWGMEiWAVOsAl2QRAcglOQBJfgFhTBI0DQBK/gEwghGSSjREkmySwxkkWySpxkk+ySIDkkpyRJLsktKZJHgqRJXskn/5FiUIwKpZgUs8IoFsWqcIpNsSuC4lCciqS4FLeiKB4FiqZ4FZ/6R5pBM2qUZtLMGqNZNKvGaTbNrgmaQ3NqkubS3JqieTRomubVfPofGQbDaFCGyTAbjGExrAZn2Ay7IRgOw2lIhstwG4rhMWBohtfwmX9kGSyjRVkmy2wxlsWyWpxls+yWYDkspyVZLsttKZbHgqVZXstn/5FjcIwO5Zgcs8M4FsfqcI7NsTuC43CcjuS4HLejOB4HjuZ4HZ/7R57BM3qUZ/LMHuNZPKvHeTbP7gmew3N6kufy3J7ieTx4muf1fP4fBYbAGFCBKTAHTGAJrAEX2AJ7IASOwBlIgStwB0rgCRBogTfwhX8UGSJjREWmyBwxkSWyRlxki+yREDkiZyRFrsgdKZEnQqRF3sgX/1FiSIwJlZgSc8IklsSacIktsSdC4kiciZS4EneiJJ4EiZZ4E1/6R5khM2ZUZsrMGZNZMmvGZbbMngmZI3NmUubK3JmSeTJkWubNfPkfFYbCWFCFqTAXTGEprAVX2Ap7IRSOwllIhatwF0rhKVBohbfwlX9UGSpjRVWmylwxlaWyVlxlq+yVUDkqZyVVrspdKZWnQqVV3spX/1FjaIwN1Zgac8M0lsbacI2tsTdC42icjdS4GnejNJ4GjdZ4G1/7R52hM3ZUZ+rMHdNZOmvHdbbO3gmdo3N2Uufq3J3SeTp0WuftfJ0f6NuBX8MWRq8AAAAASUVORK5CYII=",
  "base64",
);
// A 1 x 1 picture, the file dropped from outside.
const DOT = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==",
  "base64",
);

const REF = String.raw`/_images/\d{4}-\d{2}-\d{2}/[0-9a-f]{12}\.png`;
// The note both vaults start with: the table further down must stay as it is.
const NOTE =
  "# Pics\n\nfirst line\n\nsecond line\n\n| a | b |\n| - | - |\n| 1 | 2 |\n";
// The note after the paste at the end of the first line and the drop at the end of the second.
const WITH_PICTURES = new RegExp(
  String.raw`^# Pics\n\nfirst line!\[\]\((${REF})\)\n\nsecond line!\[\]\((${REF})\)\n\n\| a \| b \|\n\| - \| - \|\n\| 1 \| 2 \|\n$`,
);

/** The references of the note's pictures, as the note will hold them. */
const pictureRefs = (app: DesktopApp) =>
  app.run<string[]>(
    `return [...document.querySelectorAll(".quillory-image img")].map((img) => img.getAttribute("data-src"));`,
  );

/** The widths of the note's pictures, once every one of them has loaded (0: broken). */
const pictureWidths = (app: DesktopApp) =>
  app.run<number[] | null>(
    `const all = [...document.querySelectorAll(".quillory-image img")];
    return all.every((img) => img.complete) ? all.map((img) => img.naturalWidth) : null;`,
  );

/** Puts the caret at the end of the paragraph that reads `text`, as a click there does. */
async function caretAtEndOf(app: DesktopApp, text: string): Promise<void> {
  await waitUntil(
    () =>
      app.run<boolean>(
        `const editor = document.querySelector(".ProseMirror");
        const p = editor && [...editor.querySelectorAll("p")].find((e) => e.textContent === arguments[0]);
        if (!p) return false;
        editor.focus();
        const range = document.createRange();
        range.selectNodeContents(p);
        range.collapse(false);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return true;`,
        text,
      ),
    `the paragraph "${text}"`,
  );
}

/** A point just after the last character of the paragraph that reads `text`. */
const pointAfter = (app: DesktopApp, text: string) =>
  app.run<{ x: number; y: number }>(
    `const p = [...document.querySelectorAll(".ProseMirror p")].find((e) => e.textContent === arguments[0]);
    const range = document.createRange();
    range.selectNodeContents(p);
    const r = range.getBoundingClientRect();
    return { x: r.right + 3, y: r.top + r.height / 2 };`,
    text,
  );

/**
 * Copies the gradient in "another program" and pastes it with Ctrl+V after the
 * first line, then drops the dot file and a text file from "a file manager" after
 * the second line: the text file is refused by name.
 */
async function pasteAndDrop(app: DesktopApp): Promise<void> {
  await app.click(TREE_ROW, { text: "Pics" });
  await app.waitForNote("second line");
  await app.copyToClipboard({ "image/png": GRADIENT });
  await caretAtEndOf(app, "first line");
  await app.controlKey("v");
  await expect
    .poll(() => pictureRefs(app))
    .toEqual([expect.stringMatching(new RegExp(`^${REF}$`))]);
  await expect.poll(() => pictureWidths(app)).toEqual([24]);

  app.home.write("Downloads/dot.png", DOT);
  app.home.write("Downloads/notes.txt", "not a picture");
  const dropped = await app.dropFiles(
    [app.home.path("Downloads/notes.txt"), app.home.path("Downloads/dot.png")],
    await pointAfter(app, "second line"),
  );
  expect(dropped).toBe(true);
  await app.find(".Toastify__toast", { text: "notes.txt is not a picture." });
  await expect.poll(() => pictureWidths(app)).toEqual([24, 1]);
}

// The application on `home` again: the note opens with both pictures shown.
async function picturesAfterRestart(home: Home): Promise<void> {
  const again = await DesktopApp.start({ home });
  try {
    await again.click(TREE_ROW, { text: "Pics" });
    await again.waitForNote("second line");
    await expect.poll(() => pictureWidths(again)).toEqual([24, 1]);
  } catch (err) {
    await again.capture("pictures-after-restart");
    throw err;
  } finally {
    await again.stop();
  }
}

// Each test starts the application twice, which takes longer than one test usually does.
const TWO_STARTS = longTest(2);
// So does one that moves the vault into the database and back.
const TWO_MOVES = longTest(2);

describe("pictures from outside the page", () => {
  it(
    "in a folder vault are written as files under _images and show after a restart",
    TWO_STARTS,
    async () => {
      const app = await DesktopApp.start({ vault: { "Pics.md": NOTE } });
      try {
        await pasteAndDrop(app);
        const note = await app.waitForFile("Pics.md", WITH_PICTURES);
        const [, pasted, dropped] = WITH_PICTURES.exec(note)!;
        expect(readFileSync(app.home.vaultPath(pasted.slice(1)))).toEqual(
          GRADIENT,
        );
        expect(readFileSync(app.home.vaultPath(dropped.slice(1)))).toEqual(DOT);
      } catch (err) {
        await app.capture("pictures-folder-vault");
        throw err;
      } finally {
        await app.stop({ keepHome: true });
      }
      await picturesAfterRestart(app.home);
    },
  );

  it(
    "in a database vault are stored as blobs and show through the image scheme after a restart",
    TWO_STARTS,
    async () => {
      const app = await DesktopApp.start({
        vault: { "Pics.md": NOTE },
        prepare: intoDatabaseVault,
      });
      const home = app.home;
      let note = "";
      try {
        await pasteAndDrop(app);
        await waitUntil(async () => {
          const [read] = await ipcTool(home, [
            { cmd: "read_file", args: { filePath: home.vaultPath("Pics.md") } },
          ]);
          note = (read as { ok?: string }).ok ?? "";
          return WITH_PICTURES.test(note);
        }, "the note in the database to hold both pictures");
      } catch (err) {
        await app.capture("pictures-database-vault");
        throw err;
      } finally {
        await app.stop({ keepHome: true });
      }
      const [, pasted, dropped] = WITH_PICTURES.exec(note)!;
      for (const ref of [pasted, dropped]) {
        const hash = /([0-9a-f]{12})\.png$/.exec(ref)![1];
        expect(
          existsSync(
            home.vaultPath(`.quillory/blobs/${hash.slice(0, 2)}/${hash}.bin`),
          ),
          ref,
        ).toBe(true);
        expect(existsSync(home.vaultPath(ref.slice(1))), ref).toBe(false);
      }
      await picturesAfterRestart(home);
    },
  );
});

describe("pasting with the window's keys", () => {
  const SLOW =
    "The clipboard did not hand over its picture within 5 seconds. Copy it again and paste once more.";

  it("gives up on a clipboard that never answers, and the next paste of a picture puts in one copy", async () => {
    const app = await DesktopApp.start({ vault: { "Pics.md": NOTE } });
    try {
      await app.click(TREE_ROW, { text: "Pics" });
      await app.waitForNote("second line");
      const owner = await app.holdClipboard();
      await caretAtEndOf(app, "first line");
      await app.controlKey("v");
      // The page goes on meanwhile: it answers, and tells the user once the wait is over.
      await waitUntil(() => owner.asked > 0, "the clipboard to be asked");
      expect(await app.run<number>("return 1 + 1")).toBe(2);
      await app.find(".Toastify__toast", { text: SLOW });

      await app.copyToClipboard({ "image/png": GRADIENT });
      await caretAtEndOf(app, "first line");
      await app.controlKey("v");
      const one = new RegExp(
        String.raw`^# Pics\n\nfirst line!\[\]\((${REF})\)\n\nsecond line\n`,
      );
      const note = await app.waitForFile("Pics.md", one);
      expect(
        readFileSync(app.home.vaultPath(one.exec(note)![1].slice(1))),
      ).toEqual(GRADIENT);
      await expect.poll(() => pictureWidths(app)).toEqual([24]);
      const stored = readdirSync(app.home.vaultPath("_images"), {
        recursive: true,
        withFileTypes: true,
      }).filter((e) => e.isFile());
      expect(stored).toHaveLength(1);
      expect(await app.texts(".Toastify__toast")).toEqual([SLOW]);
    } catch (err) {
      await app.capture("paste-clipboard-never-answers");
      throw err;
    } finally {
      await app.stop();
    }
  });

  it("puts copied text into the note as it is and into a text field", async () => {
    const app = await DesktopApp.start({ vault: { "Pics.md": NOTE } });
    try {
      await app.click(TREE_ROW, { text: "Pics" });
      await app.waitForNote("second line");
      const text = (t: string) => ({
        UTF8_STRING: Buffer.from(t),
        "text/plain;charset=utf-8": Buffer.from(t),
      });
      // As it is: the space before it kept, its line end one of the note's.
      await app.copyToClipboard(text(" pasted\nwords"));
      await caretAtEndOf(app, "second line");
      await app.controlKey("v");
      await app.waitForFile("Pics.md", (t) =>
        t.startsWith("# Pics\n\nfirst line\n\nsecond line pasted\nwords\n"),
      );

      await app.press(Key.Control, "f");
      await app.find(".find-bar-input");
      await app.copyToClipboard(text("line"));
      await app.controlKey("v");
      await expect
        .poll(() =>
          app.run<string>(
            `return document.querySelector(".find-bar-input").value;`,
          ),
        )
        .toBe("line");
    } catch (err) {
      await app.capture("paste-text");
      throw err;
    } finally {
      await app.stop();
    }
  });
});

describe("moving a vault with pictures into the encrypted database and back to files", () => {
  const PASSPHRASE = "correct horse battery";
  // One picture under the vault's _images folder, one beside the note in its own folder.
  const VAULT = {
    "Pics.md":
      "# Pics\n\nfirst line ![](/_images/2024-05-01/0123456789ab.png)\n\nsecond line ![](photos/dot.png)\n",
    "_images/2024-05-01/0123456789ab.png": GRADIENT,
    "photos/dot.png": DOT,
  };

  it(
    "shows every picture after the move, says where the plain files stay, and writes the pictures out again",
    TWO_STARTS,
    async () => {
      const app = await DesktopApp.start({ vault: VAULT });
      const home = app.home;
      try {
        await app.click(TREE_ROW, { text: "Pics" });
        await expect.poll(() => pictureWidths(app)).toEqual([24, 1]);
        await intoEncryptedDatabase(app, PASSPHRASE);
        expect(await app.texts(".settings-flow .dialog-version")).toEqual([
          `The plain files are still in the folder ${home.vault}. The database vault does not use them: keep them as a copy or remove them.`,
        ]);
      } catch (err) {
        await app.capture("pictures-migration");
        throw err;
      } finally {
        await app.stop({ keepHome: true });
      }

      const again = await DesktopApp.start({ home });
      const exported = home.path("Exported");
      try {
        await again.type(
          '[data-testid="lock-screen"] input[type="password"]',
          `${PASSPHRASE}${Key.Enter}`,
        );
        await again.click(TREE_ROW, { text: "Pics" });
        await expect.poll(() => pictureWidths(again)).toEqual([24, 1]);

        await again.stop({ keepHome: true });
        // Export to folders through the back-end, as the Storage tab's export does.
        const [, summary] = await ipcTool(
          home,
          [
            { cmd: "unlock_db", args: { passphrase: PASSPHRASE } },
            { cmd: "export_db_to_fs", args: { targetDir: exported } },
          ],
          [exported],
        );
        expect(summary).toMatchObject({ ok: { files_exported: 3 } });
        expect(
          readFileSync(join(exported, "_images/2024-05-01/0123456789ab.png")),
        ).toEqual(GRADIENT);
        expect(readFileSync(join(exported, "photos/dot.png"))).toEqual(DOT);
      } catch (err) {
        await again.capture("pictures-export");
        throw err;
      } finally {
        await again.stop();
      }
    },
  );

  it(
    "brings an edit and a picture made while the database served the vault back into the folder when Disk is chosen",
    TWO_MOVES,
    async () => {
      const app = await DesktopApp.start({ vault: { "Pics.md": NOTE } });
      const home = app.home;
      // The note with the word typed and the picture pasted at the end of its first line.
      const EDITED = new RegExp(
        String.raw`^# Pics\n\nfirst line typed!\[\]\((${REF})\)\n\nsecond line\n\n\| a \| b \|\n\| - \| - \|\n\| 1 \| 2 \|\n$`,
      );
      try {
        await app.click(TREE_ROW, { text: "Pics" });
        await app.waitForNote("second line");
        await intoEncryptedDatabase(app, PASSPHRASE);
        await app.press(Key.Escape);
        await app.waitForGone(".settings-flow");

        await caretAtEndOf(app, "first line");
        await app.keys(" typed");
        await app.waitForNote("first line typed");
        await app.copyToClipboard({ "image/png": GRADIENT });
        await caretAtEndOf(app, "first line typed");
        await app.controlKey("v");
        await expect.poll(() => pictureWidths(app)).toEqual([24]);
        await waitUntil(async () => {
          const [, read] = await ipcTool(home, [
            { cmd: "unlock_db", args: { passphrase: PASSPHRASE } },
            { cmd: "read_file", args: { filePath: home.vaultPath("Pics.md") } },
          ]);
          return EDITED.test((read as { ok?: string }).ok ?? "");
        }, "the edit and the picture to be in the database");
        // Meanwhile the folder still holds the note as it was before the move.
        expect(home.read(home.vaultPath("Pics.md"))).toBe(NOTE);
        expect(existsSync(home.vaultPath("_images"))).toBe(false);

        await app.press(Key.Control, ",");
        await app.click('[role="tab"][data-tab="Storage"]');
        await app.click('input[name="storageBackend"][value="filesystem"]');
        await app.click(".settings-footer .dialog-btn", { text: "Save" });
        // The database's copy of the note replaces the folder's older one.
        await app.find('[data-testid="confirm-message"]', {
          text: "replacing these files there:\nPics.md\n",
        });
        await app.click('[role="dialog"] .dialog-btn-danger', { text: "Yes" });
        await app.find(".settings-flow", {
          text: `Done: the vault is kept as plain files in ${home.vault} again.`,
        });
        const note = await app.waitForFile("Pics.md", EDITED);
        const pasted = EDITED.exec(note)![1];
        expect(readFileSync(home.vaultPath(pasted.slice(1)))).toEqual(GRADIENT);
        expect(
          JSON.parse(home.read(home.vaultPath(".quillory/settings.json"))!),
        ).toMatchObject({
          storageBackend: "filesystem",
          encryptionEnabled: false,
        });

        // The folder serves the vault at once: the next keys go into its file.
        await app.press(Key.Escape);
        await app.waitForGone(".settings-flow");
        await caretAtEndOf(app, "second line");
        await app.keys(" again");
        await app.waitForFile("Pics.md", (t) =>
          t.includes("\n\nsecond line again\n\n| a | b |"),
        );
      } catch (err) {
        await app.capture("pictures-back-to-disk");
        throw err;
      } finally {
        await app.stop();
      }
    },
  );
});
