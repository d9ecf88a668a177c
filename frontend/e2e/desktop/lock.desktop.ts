import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { Key, TREE_ROW, ipcTool, sharedApp, type Home } from "./app";

const PASSPHRASE = "open sesame";

// Every file under `dir` whose bytes hold `text`.
function filesHolding(dir: string, text: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: "utf8" })
    .map((name) => join(dir, name))
    .filter(
      (path) => statSync(path).isFile() && readFileSync(path).includes(text),
    );
}

// A folder vault with one note, migrated by the back-end into an encrypted database.
async function encryptedVault(home: Home): Promise<void> {
  const answers = await ipcTool(home, [
    {
      cmd: "write_file",
      args: { filePath: home.vaultPath("Diary.md"), text: "Dear diary" },
    },
    { cmd: "migrate_fs_to_db", args: { passphrase: PASSPHRASE, force: false } },
    {
      cmd: "write_vault_settings",
      args: {
        vaultPath: home.vault,
        json: JSON.stringify({
          storageBackend: "libsql",
          encryptionEnabled: true,
        }),
      },
    },
  ]);
  expect(answers.every((a) => a && typeof a === "object" && "ok" in a)).toBe(
    true,
  );
  // A custom theme chosen: its folder is out of reach until the vault is unlocked.
  home.write(
    ".config/com.quillory.app/themes/sea.css",
    '/* @theme\nid: sea\nname: Sea\nvariant: dark\naccent: "#88c0d0"\n*/\n[data-theme="sea"] { --bg-primary: #102030; }\n',
  );
  home.write(
    ".config/Quillory/settings.json",
    JSON.stringify({ ...(home.globalSettings() ?? {}), theme: "sea" }),
  );
}

// The note as the back-end reads it from the database, in a process of its own.
async function readDiary(home: Home): Promise<unknown> {
  const [, read] = await ipcTool(home, [
    { cmd: "unlock_db", args: { passphrase: PASSPHRASE } },
    { cmd: "read_file", args: { filePath: home.vaultPath("Diary.md") } },
  ]);
  return read;
}

const desktop = sharedApp({ prepare: encryptedVault });

const LOCK_FIELD = "[data-testid=lock-screen] input";

it("starts locked, shows how the back-end slows wrong passphrases down, edits the note inside the encrypted database, and locks with the edit saved", async () => {
  const { app } = desktop;
  const field = await app.find(LOCK_FIELD);
  expect(await app.query(TREE_ROW)).toBeNull();
  expect(await app.run("return document.body.innerText")).not.toContain(
    "Diary",
  );

  // The screen says what the back-end answers: after five wrong ones in a row it
  // slows the next try down and says so. A try has ended once the field is empty
  // again and the button takes the next one.
  const tried = () =>
    expect
      .poll(() =>
        app.run<boolean>(
          `return document.querySelector(${JSON.stringify(LOCK_FIELD)}).value === "" &&
              !document.querySelector(".lock-unlock").disabled;`,
        ),
      )
      .toBe(true);
  await field.type(`not it${Key.Enter}`);
  await tried();
  expect(await app.texts("[data-testid=lock-error]")).toEqual([
    "Incorrect passphrase",
  ]);
  for (let i = 2; i <= 5; i++) {
    await field.type(`still not it ${i}${Key.Enter}`);
    await tried();
  }
  expect(await app.texts("[data-testid=lock-error]")).toEqual([
    "Incorrect passphrase (5 wrong in a row: the next one is checked after 1 s)",
  ]);
  await field.type(`${PASSPHRASE}${Key.Enter}`);
  await app.waitForGone("[data-testid=lock-screen]");
  await expect
    .poll(() =>
      app.run<string>(
        "return document.querySelector('style[data-quillory-active-theme]')?.textContent ?? '';",
      ),
    )
    .toContain("#102030");

  await app.click(TREE_ROW, { text: "Diary" });
  await app.waitForNote("Dear diary");
  await app.typeInNote(" Nobody reads this.");
  // Locking right away: the edit is in the database first, and the page keeps nothing of it.
  await app.press(Key.Control, Key.Shift, "L");
  await app.find(LOCK_FIELD);
  expect(await readDiary(app.home)).toEqual({
    ok: expect.stringMatching(/^Dear diary Nobody reads this\.\n?$/),
  });
  expect(await app.run("return document.body.innerText")).not.toMatch(
    /Diary|Nobody/,
  );
  await (await app.find(LOCK_FIELD)).type(`${PASSPHRASE}${Key.Enter}`);
  await app.waitForGone("[data-testid=lock-screen]");
  await app.click(TREE_ROW, { text: "Diary" });
  await app.waitForNote("Dear diary Nobody reads this.");
  await app.closeWindow();
  expect(await app.waitForExit()).toBe(0);

  // The text is only in the database, and only readable with the passphrase.
  expect(filesHolding(app.vault, "Nobody reads this.")).toEqual([]);
  expect(await readDiary(app.home)).toEqual({
    ok: expect.stringMatching(/^Dear diary Nobody reads this\.\n?$/),
  });
  // Each wrong passphrase costs the back-end a key derivation, and the last try waits.
});
