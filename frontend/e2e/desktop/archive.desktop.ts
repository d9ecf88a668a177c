import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { expect, it } from "vitest";
import { Key, TREE_ROW, sharedApp, waitUntil, type DesktopApp } from "./app";

const ROW_NAMES = `${TREE_ROW} .sidebar-row-name`;
const ALERT = '[data-testid="confirm-message"]';

async function rowMenu(
  app: DesktopApp,
  name: string,
  item: string,
): Promise<void> {
  await app.run(
    "arguments[0].focus();",
    await app.find(TREE_ROW, { text: name }),
  );
  await app.press(Key.Shift, Key.F10);
  await app.click('[role="menu"] [role="menuitem"]', { text: item });
}

async function importArchive(app: DesktopApp, archive: string): Promise<void> {
  await app.click(".sidebar-plus");
  await app.click('[role="menu"] [role="menuitem"]', {
    text: "Import from .zip file",
  });
  await app.answerFileDialog("Select a .zip file to import", archive, "open");
  // The folder picker starts on the vault's root.
  await app.click('[role="dialog"] .btn-primary', {
    text: "Import from .zip file",
  });
}

async function alertText(app: DesktopApp): Promise<string> {
  const text = await waitUntil(
    async () => (await app.texts(ALERT))[0] || null,
    "a message",
  );
  await app.click('[role="dialog"] .dialog-btn', { text: "OK" });
  await app.waitForGone(ALERT);
  return text;
}

// Many small notes, so that an import runs long enough to be cancelled on its way.
function manyNotesArchive(path: string, count: number): void {
  execFileSync("python3", [
    "-c",
    `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(int(sys.argv[2])):
        z.writestr("Many/note-%05d.md" % i, "# note %d\\n" % i)`,
    path,
    String(count),
  ]);
}

const desktop = sharedApp({
  vault: {
    "Trip/Day 1.md": "# Day 1\n",
    "Trip/photos/beach.txt": "sand\n",
    "Plan.md": "# Plan\n",
  },
});

it("opens the first save dialog in Documents, not in the folder the application started in", async () => {
  const { app } = desktop;
  await rowMenu(app, "Plan", "Export…");
  // A bare name: the file lands in the folder the dialog shows. Later dialogs
  // start in the folder of the user's last answer, so this one comes first.
  await app.answerFileDialog(
    "Choose where to save the .zip",
    "plan-only",
    "save",
  );
  expect(await alertText(app)).toBe(
    `Exported 1 file, 0 folders to ${app.home.path("Documents/plan-only.zip")}`,
  );
});

it("exports a folder to a ZIP archive and imports it back under a new name, checked on disk", async () => {
  const { app } = desktop;
  await expect.poll(() => app.texts(ROW_NAMES)).toEqual(["Trip", "Plan"]);
  const archive = app.home.path("trip-backup.zip");

  await rowMenu(app, "Trip", "Export…");
  await app.answerFileDialog(
    "Choose where to save the .zip",
    app.home.path("trip-backup"),
    "save",
  );
  expect(await alertText(app)).toBe(
    `Exported 2 files, 2 folders to ${archive}`,
  );
  const listing = execFileSync("unzip", ["-Z1", archive], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)
    .sort();
  expect(listing).toEqual([
    "Trip/",
    "Trip/Day 1.md",
    "Trip/photos/",
    "Trip/photos/beach.txt",
  ]);

  await importArchive(app, archive);
  expect(await alertText(app)).toBe(
    "Imported 2 files, 2 folders into trip-backup",
  );
  expect(app.home.read(app.home.vaultPath("trip-backup/Trip/Day 1.md"))).toBe(
    "# Day 1\n",
  );
  expect(
    app.home.read(app.home.vaultPath("trip-backup/Trip/photos/beach.txt")),
  ).toBe("sand\n");
  await expect
    .poll(() => app.texts(ROW_NAMES))
    .toEqual(["Trip", "trip-backup", "Plan"]);

  // The same archive again: the name is taken, so the folder gets the next free one.
  await importArchive(app, archive);
  expect(await alertText(app)).toBe(
    "Imported 2 files, 2 folders into trip-backup (2)",
  );
  expect(
    app.home.read(app.home.vaultPath("trip-backup (2)/Trip/Day 1.md")),
  ).toBe("# Day 1\n");
});

it("cancels an import part way and leaves no folder behind", async () => {
  const { app } = desktop;
  const archive = app.home.path("Many.zip");
  manyNotesArchive(archive, 20000);
  const before = readdirSync(app.vault).sort();
  // The page presses the progress box's cancel button as soon as the first entries are in.
  await app.run(`new MutationObserver((_, observer) => {
    const box = document.querySelector('[data-testid="import-progress"]');
    if (!box || !/Importing [1-9]/.test(box.textContent)) return;
    observer.disconnect();
    window.__cancelledAt = box.textContent;
    box.querySelector("button").click();
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  await importArchive(app, archive);
  expect(await alertText(app)).toBe("Import failed: cancelled");
  expect(await app.run<string>("return window.__cancelledAt;")).toMatch(
    /^Importing [1-9]\d* \/ 20000/,
  );
  expect(existsSync(app.home.vaultPath("Many"))).toBe(false);
  expect(readdirSync(app.vault).sort()).toEqual(before);
});
