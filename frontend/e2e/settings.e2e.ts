// The settings dialog in the built page under the shell's policy, over the
// fake shell: what each control writes, the data folder switch and the
// storage flow.
import { afterEach, describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";
import {
  browserForFile,
  builtAppForFile,
  hasBuild,
  heldCall,
  openApp,
  policyViolations,
  recordPolicyViolations,
} from "./browser";

const DOCS = "/home/tester/Documents";
const VAULT = `${DOCS}/Quillory`;
const VAULT_SETTINGS = {
  autoLockOnMinimize: false,
  autoLockTimeout: 15,
  encryptionEnabled: false,
  enterMode: "normal",
  favourites: [
    {
      file_path: `${VAULT}/Plan.md`,
      file_name: "Plan.md",
      is_dir: false,
      is_file: true,
    },
  ],
  plugins: { "word-count": { enabled: true } },
  recent: [],
  sidebarView: "tree",
  storageBackend: "filesystem",
  ver: "0.5.0",
};

const browser = browserForFile();
const base = builtAppForFile();
const contexts: BrowserContext[] = [];

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

async function open(options: FakeOptions = {}): Promise<Page> {
  const context = await browser().newContext({
    viewport: { width: 1280, height: 800 },
  });
  contexts.push(context);
  await recordPolicyViolations(context);
  return openApp(
    context,
    {
      files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
      vaultSettings: JSON.stringify(VAULT_SETTINGS),
      ...options,
    },
    '[data-testid="main-area"]',
    base(),
  );
}

const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const fake = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const vaultSettings = (page: Page) =>
  fake<Record<string, unknown>>(
    page,
    "return JSON.parse(fake.settings.vault);",
  );
const globalSettings = (page: Page) =>
  fake<Record<string, unknown>>(
    page,
    "return JSON.parse(fake.settings.global);",
  );
const commands = (page: Page) =>
  fake<string[]>(page, "return fake.calls.map((c) => c.cmd);");
const callsOf = (page: Page, cmd: string) =>
  fake<Array<Record<string, unknown>>>(
    page,
    `return fake.calls.filter((c) => c.cmd === ${JSON.stringify(cmd)}).map((c) => c.args);`,
  );
const toasts = (page: Page) =>
  page.locator(".Toastify__toast").allTextContents();
const dialog = (page: Page) => page.getByRole("dialog", { name: "Settings" });

async function openSettings(page: Page, tab?: string) {
  await page.keyboard.press("Control+,");
  await dialog(page).waitFor();
  if (tab) await dialog(page).getByRole("tab", { name: tab }).click();
}

describe.skipIf(!hasBuild())("the settings dialog", () => {
  it("opens on General every time and walks its tabs by mouse and arrow keys", async () => {
    const page = await open();
    await openSettings(page, "Shortcuts");
    await page.getByRole("button", { name: "OK" }).click();
    await dialog(page).waitFor({ state: "detached" });
    await openSettings(page);
    expect(
      await dialog(page).getByRole("tab", { selected: true }).textContent(),
    ).toBe("General");
    expect(await dialog(page).getByText("Current version: 1.0.2").count()).toBe(
      1,
    );
    await dialog(page)
      .getByRole("button", { name: "Show file location" })
      .click();
    await dialog(page)
      .getByRole("button", { name: "Open", exact: true })
      .click();
    await expect
      .poll(() => callsOf(page, "plugin:opener|reveal_item_in_dir"))
      .toEqual([{ path: VAULT }]);
    await expect
      .poll(() => callsOf(page, "plugin:shell|open"))
      .toEqual([{ path: "https://quillory.example/eula" }]);
    await dialog(page).getByRole("tab", { name: "General" }).focus();
    await page.keyboard.press("ArrowRight");
    expect(
      await dialog(page).getByRole("tab", { selected: true }).textContent(),
    ).toBe("Editor");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    expect(
      await dialog(page).getByRole("tab", { selected: true }).textContent(),
    ).toBe("Storage");
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    expect(await policyViolations(page)).toEqual([]);
  });

  it("writes Enter mode, theme and font into their files, keeping every other key", async () => {
    const page = await open({
      globalSettings: JSON.stringify({
        clientUuid: "u-1",
        lastOpenedVault: VAULT,
        editor: { font: "Arial", zoom: 1.1 },
      }),
    });
    await openSettings(page, "Editor");
    await page.getByRole("radio", { name: /Paragraph/ }).click();
    await expect
      .poll(() => vaultSettings(page))
      .toEqual({ ...VAULT_SETTINGS, enterMode: "paragraph" });
    // The keyboard moves the choice back.
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => vaultSettings(page)).toEqual(VAULT_SETTINGS);

    await page
      .getByRole("combobox", { name: "Theme" })
      .selectOption("light-white");
    await page
      .getByRole("combobox", { name: /Main Font/ })
      .selectOption("Georgia");
    await expect
      .poll(() => globalSettings(page))
      .toEqual({
        clientUuid: "u-1",
        lastOpenedVault: VAULT,
        editor: { font: "Georgia", zoom: 1.1 },
        lang: "en-US",
        theme: "light-white",
      });
    expect(
      await page.evaluate(() => document.documentElement.dataset.theme),
    ).toBe("light-white");
    expect(
      await page.evaluate(() =>
        document.body.classList.contains("font-georgia"),
      ),
    ).toBe(true);
    // Without a custom theme active there is no file to show or remove.
    expect(
      await page.getByRole("button", { name: "Uninstall theme" }).isDisabled(),
    ).toBe(true);
    expect(
      await page.getByRole("button", { name: "Reveal in finder" }).isDisabled(),
    ).toBe(true);
    expect(await policyViolations(page)).toEqual([]);
  });

  it("offers the installed font families, keeping the listed ones that are installed, and styles the editor with a chosen one", async () => {
    const editorFamily = (page: Page) =>
      page.evaluate(() => {
        const probe = document.createElement("div");
        probe.className = "editor";
        document.body.append(probe);
        const family = getComputedStyle(probe).fontFamily;
        probe.remove();
        return family;
      });
    const fontOptions = (page: Page) =>
      page
        .getByRole("combobox", { name: /Main Font/ })
        .locator("option")
        .allTextContents();
    const page = await open({
      globalSettings: JSON.stringify({
        lastOpenedVault: VAULT,
        editor: { font: "Comic Sans MS" },
      }),
      answers: {
        list_font_families: [
          "Noto Color Emoji",
          "georgia",
          "DejaVu Sans",
          "Georgia",
          "DejaVu Sans Mono",
          'Odd "Quote" Sans',
        ],
      },
    });
    await openSettings(page, "Editor");
    // The chosen font is no longer installed: it stays in the list, chosen, until another is picked.
    await expect
      .poll(() => fontOptions(page))
      .toEqual([
        "Default",
        "Comic Sans MS",
        "Georgia",
        "DejaVu Sans",
        "DejaVu Sans Mono",
        "Noto Color Emoji",
        'Odd "Quote" Sans',
      ]);
    expect(
      await page.getByRole("combobox", { name: /Main Font/ }).inputValue(),
    ).toBe("Comic Sans MS");

    await page
      .getByRole("combobox", { name: /Main Font/ })
      .selectOption("DejaVu Sans Mono");
    await expect
      .poll(() => globalSettings(page))
      .toMatchObject({ editor: { font: "DejaVu Sans Mono" } });
    expect(
      await page.evaluate(() =>
        [...document.body.classList].filter((c) => c.startsWith("font-")),
      ),
    ).toEqual(["font-dejavu-sans-mono"]);
    expect(await editorFamily(page)).toBe('"DejaVu Sans Mono", sans-serif');
    await page
      .getByRole("combobox", { name: /Main Font/ })
      .selectOption('Odd "Quote" Sans');
    expect(await editorFamily(page)).toBe('"Odd \\"Quote\\" Sans", sans-serif');
    // A listed font still uses its own stack, and no other font class is left behind.
    await page
      .getByRole("combobox", { name: /Main Font/ })
      .selectOption("Georgia");
    expect(
      await page.evaluate(() =>
        [...document.body.classList].filter((c) => c.startsWith("font-")),
      ),
    ).toEqual(["font-georgia"]);
    expect(await editorFamily(page)).toBe("Georgia, serif");
    expect(await policyViolations(page)).toEqual([]);
  });

  it("filters the shortcuts by key text and label", async () => {
    const page = await open();
    await openSettings(page, "Shortcuts");
    const rows = page.locator(".dialog-shortcut-row .dialog-kbd");
    await page.getByPlaceholder("Search shortcuts…").fill("CTRL shift");
    expect(await rows.allTextContents()).toEqual([
      "Ctrl Shift L",
      "Ctrl Shift ]",
      "Ctrl Shift [",
      "Ctrl Shift <",
      "Ctrl Shift >",
    ]);
    await page.getByPlaceholder("Search shortcuts…").fill("zzz");
    expect(await rows.count()).toBe(0);
    expect(await dialog(page).getByText("No shortcuts match.").count()).toBe(1);
  });
});

describe.skipIf(!hasBuild())("changing the data folder", () => {
  it("refuses a folder beside Documents whose name merely starts like it", async () => {
    const page = await open({
      dialogAnswers: { open: "/home/tester/Documents-old" },
    });
    await openSettings(page);
    await page.getByRole("button", { name: "Change directory" }).click();
    await expect
      .poll(() => toasts(page))
      .toContain(
        "Only directory under ~/Documents allowed for now. (due to OS Security)",
      );
    const written = (await callsOf(page, "write_global_settings")).map(
      (a) => JSON.parse(a.json as string).lastOpenedVault,
    );
    expect(written).not.toContain("/home/tester/Documents-old");
    expect((await callsOf(page, "init_vault")).map((a) => a.vaultPath)).toEqual(
      [VAULT],
    );
    expect(
      await dialog(page)
        .getByRole("textbox", { name: /Your Data Directory/ })
        .inputValue(),
    ).toBe(VAULT);
  });

  it("writes an edit made just before the switch into the old vault first, then opens the new one", async () => {
    const second = `${DOCS}/Second`;
    const plan = `${VAULT}/Plan.md`;
    // A slow disk: the edit's write is still on its way when the switch begins.
    const page = await open({ dialogAnswers: { open: second } });
    await fake(
      page,
      `const shell = fake.client, invoke = shell.invoke;
      shell.invoke = (cmd, args) => {
        if (cmd === "init_vault" && args.vaultPath === ${JSON.stringify(second)}) fake.planAtSwitch = fake.files.get(${JSON.stringify(plan)});
        return invoke.call(shell, cmd, args);
      };`,
    );
    await page.getByRole("treeitem", { name: "Plan" }).click();
    const editor = page.locator('[data-testid="editor-area"] .ProseMirror');
    await editor.click();
    await fake(page, `fake.hold("write_file");`);
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" written just before the switch");
    await openSettings(page);
    await page.getByRole("button", { name: "Change directory" }).click();
    await heldCall(page, "write_file");
    await fake(page, `fake.release("write_file");`);
    await expect
      .poll(() => toasts(page))
      .toContain(
        `Your Data Directory: (Must be under ~/Documents/...): ${second}`,
      );

    expect(await fake(page, "return fake.planAtSwitch;")).toMatch(
      /^# Plan written just before the switch\n?$/,
    );
    await expect
      .poll(() => globalSettings(page).then((s) => s.lastOpenedVault))
      .toBe(second);
    expect(
      await fake(
        page,
        `return fake.files.has(${JSON.stringify(`${second}/Example Note.md`)});`,
      ),
    ).toBe(true);
    expect(await page.locator(".tab-item").count()).toBe(0);
    expect(
      await dialog(page)
        .getByRole("textbox", { name: /Your Data Directory/ })
        .inputValue(),
    ).toBe(second);
    expect(await policyViolations(page)).toEqual([]);
  });
});

describe.skipIf(!hasBuild())("the storage flow", () => {
  it("asks for a long enough passphrase, migrates into an encrypted database and records it", async () => {
    const page = await open();
    await openSettings(page, "Storage");
    await page.getByRole("radio", { name: /Secured Database/ }).click();
    const field = page.getByPlaceholder("Leave empty for no encryption");
    await field.fill("seven77");
    await page.getByRole("button", { name: "Save" }).click();
    expect(await dialog(page).getByRole("alert").textContent()).toBe(
      "Passphrase must be at least 8 characters.",
    );
    expect(await callsOf(page, "check_db_passphrase")).toEqual([]);
    await field.fill("correct horse");
    expect(await dialog(page).getByRole("alert").count()).toBe(0);
    // Typed twice: a typo in the second field stops the switch before anything is called.
    const again = page.getByPlaceholder("Type the passphrase again");
    await again.fill("correct hose");
    await page.getByRole("button", { name: "Save" }).click();
    expect(await dialog(page).getByRole("alert").textContent()).toBe(
      "The two passphrases differ. Type the same passphrase in both fields.",
    );
    expect(await callsOf(page, "check_db_passphrase")).toEqual([]);
    await again.fill("correct horse");
    await page.getByRole("button", { name: "Save" }).click();
    await dialog(page)
      .getByText("Database will be encrypted with your passphrase.")
      .waitFor();
    await page.getByRole("button", { name: "Yes" }).click();
    await dialog(page)
      .getByText(
        "Done: the vault is now kept in the database, and what you write from now on goes there.",
      )
      .waitFor();
    expect(
      await dialog(page)
        .getByText("The plain files are still in the folder")
        .textContent(),
    ).toBe(
      `The plain files are still in the folder ${VAULT}. The database vault does not use them: keep them as a copy or remove them.`,
    );
    expect(await callsOf(page, "migrate_fs_to_db")).toEqual([
      { passphrase: "correct horse", force: true },
    ]);
    await expect
      .poll(() => vaultSettings(page))
      .toEqual({
        ...VAULT_SETTINGS,
        storageBackend: "libsql",
        encryptionEnabled: true,
      });
    expect(
      await dialog(page).getByRole("button", { name: "Save" }).count(),
    ).toBe(0);
    // The app works on in the database at once: nothing asks for a restart.
    await dialog(page)
      .getByTestId("storage-moved")
      .getByRole("button", { name: "Close" })
      .click();
    await dialog(page).waitFor({ state: "detached" });
    expect(await commands(page)).not.toContain("quit_app");
    expect(await policyViolations(page)).toEqual([]);
  });

  it("connects an existing database after a wrong passphrase", async () => {
    const page = await open({
      db: { exists: true, passphrase: "right passphrase" },
    });
    await openSettings(page, "Storage");
    await page.getByRole("radio", { name: /Secured Database/ }).click();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Use existing DB" }).click();
    const field = page.getByPlaceholder("Passphrase (or empty)");
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(
      true,
    );
    // The shake lasts a moment only, which a busy machine can spend before the checks
    // below reach it: the field notes that it shook.
    await field.evaluate((el) =>
      new MutationObserver(() => {
        if (el.classList.contains("shake")) el.dataset.shook = "yes";
      }).observe(el, { attributes: true, attributeFilter: ["class"] }),
    );
    await field.fill("wrong");
    await field.press("Enter");
    expect(await dialog(page).getByRole("alert").textContent()).toBe(
      "Incorrect passphrase.",
    );
    expect(await field.inputValue()).toBe("");
    expect(await field.getAttribute("data-shook")).toBe("yes");
    await field.fill("right passphrase");
    await page.getByRole("button", { name: "Unlock" }).click();
    await dialog(page)
      .getByText(
        "Done: the vault is now kept in the database, and what you write from now on goes there.",
      )
      .waitFor();
    expect(await callsOf(page, "compare_existing_db")).toEqual([
      { passphrase: "right passphrase" },
    ]);
    expect(await callsOf(page, "use_existing_db")).toEqual([
      { passphrase: "right passphrase", bringIn: true },
    ]);
    expect(await vaultSettings(page)).toEqual({
      ...VAULT_SETTINGS,
      storageBackend: "libsql",
      encryptionEnabled: true,
    });
    expect(
      (await callsOf(page, "check_db_passphrase")).map((a) => a.passphrase),
    ).toEqual([null, "wrong", "right passphrase"]);

    // Connected, the vault is a database vault at once: the tab offers its options.
    await dialog(page)
      .getByTestId("storage-moved")
      .getByRole("button", { name: "Close" })
      .click();
    await openSettings(page, "Storage");
    await dialog(page).getByRole("button", { name: "Advanced" }).waitFor();
    expect(await policyViolations(page)).toEqual([]);
  });

  it.each([
    ["brings the folder's newer notes in first by default", 0, true],
    ["keeps the database as it is when asked", 1, false],
  ])(
    "names what the folder holds newer than the existing database, and %s",
    async (_what, choice, bringIn) => {
      const missing = Array.from({ length: 13 }, (_, i) => `new/n${i}.md`);
      const page = await open({
        db: {
          exists: true,
          passphrase: "",
          newer: { changed: ["Plan.md"], missing },
        },
      });
      await openSettings(page, "Storage");
      await page.getByRole("radio", { name: /Secured Database/ }).click();
      await page.getByRole("button", { name: "Save" }).click();
      await page.getByRole("button", { name: "Use existing DB" }).click();
      await page.getByRole("button", { name: "Unlock" }).click();
      const list = dialog(page).getByTestId("folder-newer-list");
      expect(await list.textContent()).toBe(
        ["Plan.md", ...missing.slice(0, 11), "and 2 more"].join("\n"),
      );
      expect(await callsOf(page, "use_existing_db")).toEqual([]);
      const buttons = dialog(page)
        .getByTestId("folder-newer")
        .getByRole("button");
      expect(await buttons.allTextContents()).toEqual([
        "Bring them in first",
        "Keep the database as it is",
        "Back",
      ]);
      // The first choice has the focus: Enter brings the notes in.
      expect(
        await buttons.first().evaluate((b) => b === document.activeElement),
      ).toBe(true);
      await buttons.nth(choice).click();
      await dialog(page)
        .getByText("Done: the vault is now kept in the database")
        .waitFor();
      expect(await callsOf(page, "use_existing_db")).toEqual([
        { passphrase: "", bringIn },
      ]);
      expect(await vaultSettings(page)).toEqual({
        ...VAULT_SETTINGS,
        storageBackend: "libsql",
        encryptionEnabled: false,
      });
      expect(await policyViolations(page)).toEqual([]);
    },
  );

  it("shows the back-end's failures as error toasts and stays where it was", async () => {
    const page = await open({
      db: { exists: true, passphrase: "right passphrase" },
    });
    await openSettings(page, "Storage");
    await fake(page, `fake.fail.check_db_passphrase = "database is busy";`);
    await page.getByRole("radio", { name: /Secured Database/ }).click();
    await page.getByRole("button", { name: "Save" }).click();
    await expect
      .poll(() => toasts(page))
      .toContain("Could not look at the database: database is busy");
    expect(
      await dialog(page).getByRole("button", { name: "Save" }).count(),
    ).toBe(1);

    await fake(page, `delete fake.fail.check_db_passphrase;`);
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Use existing DB" }).click();
    const field = page.getByPlaceholder("Passphrase (or empty)");
    await fake(page, `fake.fail.check_db_passphrase = "disk I/O error";`);
    await field.fill("right passphrase");
    await page.getByRole("button", { name: "Unlock" }).click();
    await expect
      .poll(() => toasts(page))
      .toContain("Could not look at the database: disk I/O error");
    expect(await field.inputValue()).toBe("right passphrase");

    // A storage error of the connection itself, known by its code.
    await fake(
      page,
      `delete fake.fail.check_db_passphrase;
      fake.fail.use_existing_db = fake.coded("Database error: disk I/O error", "database");`,
    );
    await page.getByRole("button", { name: "Unlock" }).click();
    await expect
      .poll(() => toasts(page))
      .toContain(
        "Could not use the existing database: Database error: disk I/O error",
      );
    expect(await field.isVisible()).toBe(true);
    // A wrong passphrase that the connection finds is the inline error, as the check's.
    await fake(
      page,
      `fake.fail.use_existing_db = fake.coded("Incorrect passphrase", "wrong_passphrase");`,
    );
    await page.getByRole("button", { name: "Unlock" }).click();
    await expect
      .poll(() => dialog(page).getByRole("alert").textContent())
      .toBe("Incorrect passphrase.");
    expect((await vaultSettings(page)).storageBackend).toBe("filesystem");
    expect(await policyViolations(page)).toEqual([]);
  });

  it("reports a failed migration, leaving the vault as it was", async () => {
    const page = await open({
      db: { exists: true, passphrase: "right passphrase" },
    });
    await openSettings(page, "Storage");
    await fake(
      page,
      `fake.fail.migrate_fs_to_db = "Failed to remove old quillory.db: Permission denied (os error 13)";`,
    );
    await page.getByRole("radio", { name: /Secured Database/ }).click();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Use existing DB" }).click();
    await page
      .getByRole("button", {
        name: "Can't remember? Replace with fresh migration",
      })
      .click();
    expect(
      await dialog(page)
        .getByText("Database will be encrypted with your passphrase.")
        .count(),
    ).toBe(0);
    await page.getByRole("button", { name: "Yes" }).click();
    await expect
      .poll(() => toasts(page))
      .toContain(
        "Migration failed: Failed to remove old quillory.db: Permission denied (os error 13)",
      );
    await dialog(page).getByRole("button", { name: "Save" }).waitFor();
    expect(await callsOf(page, "migrate_fs_to_db")).toEqual([
      { passphrase: null, force: true },
    ]);
    expect(await vaultSettings(page)).toEqual(VAULT_SETTINGS);
    expect(await policyViolations(page)).toEqual([]);
  });

  it("offers a database vault its lock options and export, and goes back to plain files unencrypted", async () => {
    const encrypted = {
      ...VAULT_SETTINGS,
      storageBackend: "libsql",
      encryptionEnabled: true,
    };
    const page = await open({
      vaultSettings: JSON.stringify(encrypted),
      dialogAnswers: { open: `${DOCS}/Export` },
    });
    await openSettings(page, "Storage");
    expect(
      await dialog(page)
        .getByText(`DB: ${VAULT}/.quillory/quillory.db`)
        .count(),
    ).toBe(1);
    await page.getByRole("button", { name: "Advanced" }).click();
    await page
      .getByRole("combobox", { name: /Auto-lock after idle/ })
      .selectOption("5");
    await page
      .getByRole("checkbox", { name: "Lock when app is minimized" })
      .check();
    await expect
      .poll(() => vaultSettings(page))
      .toEqual({ ...encrypted, autoLockTimeout: 5, autoLockOnMinimize: true });

    await page.getByRole("button", { name: "Export to directory" }).click();
    const confirm = page.getByRole("dialog", { name: "Confirm export" });
    expect(
      await confirm.getByTestId("confirm-message").textContent(),
    ).toContain(`${DOCS}/Export`);
    await confirm.getByRole("button", { name: "Yes" }).click();
    await expect
      .poll(() => toasts(page))
      .toContain("Exported 1 file and 1 folder.");
    expect(await callsOf(page, "export_db_to_fs")).toEqual([
      { targetDir: `${DOCS}/Export` },
    ]);
    // Escape closes the confirmation only, not the settings under it.
    await page.getByRole("button", { name: "Export to directory" }).click();
    await confirm.waitFor();
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    expect(await dialog(page).isVisible()).toBe(true);
    expect(await callsOf(page, "export_db_to_fs")).toHaveLength(1);

    // Back to plain files: the question names the files the database's notes
    // replace in the folder, and a refusal keeps the database.
    const replaced = Array.from({ length: 14 }, (_, i) => `notes/n${i}.md`);
    await fake(
      page,
      `fake.answers.plan_db_to_fs = { files: 20, replaced: ${JSON.stringify(replaced)} };`,
    );
    await page.getByRole("radio", { name: /Disk/ }).click();
    expect(await dialog(page).getByText(/^DB: /).count()).toBe(0);
    await page.getByRole("button", { name: "Save" }).click();
    const question = page.getByRole("dialog", { name: "Back to plain files" });
    expect(await question.getByTestId("confirm-message").textContent()).toBe(
      `The database holds 20 files, to be written into ${VAULT} before the vault is kept as plain files again, replacing these files there:\n${[
        ...replaced.slice(0, 12),
        "and 2 more",
      ].join("\n")}\n\nContinue?`,
    );
    // Lines end between words: only a word longer than a line is broken.
    expect(
      await question.getByTestId("confirm-message").evaluate((el) => {
        const text = el.firstChild as Text;
        const broken: string[] = [];
        for (const m of text.data.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          const width = rects.reduce((sum, r) => sum + r.width, 0);
          if (rects.length > 1 && width < el.clientWidth) broken.push(m[0]);
        }
        return broken;
      }),
    ).toEqual([]);
    await question.getByRole("button", { name: "No" }).click();
    await question.waitFor({ state: "detached" });
    expect(await callsOf(page, "move_db_to_fs")).toEqual([]);
    expect((await vaultSettings(page)).storageBackend).toBe("libsql");

    await page.getByRole("button", { name: "Save" }).click();
    await question.getByRole("button", { name: "Yes" }).click();
    await dialog(page)
      .getByText(`Done: the vault is kept as plain files in ${VAULT} again.`)
      .waitFor();
    expect(await callsOf(page, "move_db_to_fs")).toEqual([{}]);
    expect(await vaultSettings(page)).toEqual({
      ...encrypted,
      autoLockTimeout: 5,
      autoLockOnMinimize: true,
      storageBackend: "filesystem",
      encryptionEnabled: false,
    });
    expect(await policyViolations(page)).toEqual([]);
  });
});
