import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";
import {
  browserForFile,
  openApp,
  waitForDialogHosts,
  waitForFolderPicker,
} from "./browser";

const browser = browserForFile();
const VAULT = "/home/tester/Documents/Quillory";
const ZIP = "/home/tester/Downloads/Trip.zip";

const fake = <T>(page: Page, body: string) =>
  page.evaluate(
    `(() => { const f = window.__QUILLORY_FAKE__; ${body} })()`,
  ) as Promise<T>;
const treeNames = (page: Page) =>
  page
    .locator('[role="tree"] [role="treeitem"] .sidebar-row-name')
    .allTextContents();
const calls = (page: Page, cmd: string) =>
  fake<Array<Record<string, unknown>>>(
    page,
    `return f.calls.filter((c) => c.cmd === ${JSON.stringify(cmd)}).map((c) => c.args);`,
  );

async function start(options: FakeOptions) {
  const context = await browser().newContext({
    viewport: { width: 1100, height: 720 },
  });
  const page = await openApp(context, options);
  await waitForDialogHosts(page);
  await waitForFolderPicker(page);
  return { page, close: () => context.close() };
}

/** Lets the fake's running import take its next step, once the import waits for one. */
const importStep = (page: Page) =>
  expect.poll(() => fake<boolean>(page, "return f.importStep();")).toBe(true);

async function startImport(page: Page) {
  await page.getByRole("button", { name: /New File \/ New Folder/ }).click();
  await page.getByRole("menuitem", { name: "Import from .zip file" }).click();
  const picker = page.getByRole("dialog");
  await picker.getByRole("button", { name: "Import from .zip file" }).click();
}

const alertText = async (page: Page) => {
  const message = page.getByTestId("confirm-message");
  await message.waitFor();
  return message.textContent();
};

describe("ZIP import into the vault", () => {
  it("imports under a free name with progress that outlives a mode switch, refusing a second import meanwhile", async () => {
    const entries = {
      "Day 1.md": "# Day 1\n",
      "Day 2.md": "# Day 2\n",
      "photos/beach.txt": "sand",
    };
    const { page, close } = await start({
      files: {
        [`${VAULT}/trip/old.md`]: "old",
        [`${VAULT}/Plan.md`]: "# Plan",
      },
      dialogAnswers: { open: ZIP },
      imports: {
        [ZIP]: {
          entries,
          skipped: [
            { path: "a", reason: "x" },
            { path: "b", reason: "x" },
            { path: "c", reason: "x" },
          ],
        },
      },
    });
    await expect.poll(() => treeNames(page)).toEqual(["trip", "Plan"]);
    await startImport(page);
    const box = page.getByTestId("import-progress");
    await importStep(page);
    await expect.poll(() => box.textContent()).toContain("Importing 1 / 3");
    expect(await calls(page, "import_zip_to_vault")).toEqual([
      { zipPath: ZIP, targetAbsPath: `${VAULT}/Trip (2)` },
    ]);

    // Another mode and back: the box is still there and still counting.
    await page.getByRole("tab", { name: /recent/i }).click();
    await page.getByRole("tab", { name: /all/i }).click();
    await importStep(page);
    await expect.poll(() => box.textContent()).toContain("Importing 2 / 3");
    await page.getByRole("button", { name: /New File \/ New Folder/ }).click();
    expect(
      await page
        .getByRole("menuitem", { name: "Import from .zip file" })
        .isDisabled(),
    ).toBe(true);
    await page.keyboard.press("Escape");
    // Refused at once, while the event is dispatched.
    await page.evaluate(() =>
      window.dispatchEvent(new Event("quillory:import-zip")),
    );
    await importStep(page);
    await importStep(page);

    expect(await alertText(page)).toBe(
      "Imported 3 files, 1 folder into Trip (2)\n3 entries skipped — see log for details",
    );
    expect(await calls(page, "plugin:dialog|open")).toHaveLength(1);
    expect(await box.count()).toBe(0);
    await page.getByRole("button", { name: "OK" }).click();
    await expect
      .poll(() => treeNames(page))
      .toEqual(["trip", "Trip (2)", "Plan"]);
    await close();
  });

  it("cancels part way: the failure says so and no folder is left behind", async () => {
    const { page, close } = await start({
      dialogAnswers: { open: ZIP },
      imports: {
        [ZIP]: {
          entries: { "a.md": "a", "b.md": "b", "c.md": "c", "d.md": "d" },
        },
      },
    });
    await startImport(page);
    const box = page.getByTestId("import-progress");
    await importStep(page);
    await expect.poll(() => box.textContent()).toContain("Importing 1 / 4");
    const fill = await page
      .getByTestId("import-progress-fill")
      .evaluate((el) => (el as HTMLElement).style.width);
    expect(fill).toBe("25%");
    await box.getByRole("button", { name: "Cancel" }).click();
    expect(await alertText(page)).toBe("Import failed: cancelled");
    expect(
      await fake<boolean>(
        page,
        `return f.dirs.has(${JSON.stringify(`${VAULT}/Trip`)});`,
      ),
    ).toBe(false);
    expect(
      await fake<number>(
        page,
        `return [...f.files.keys()].filter((p) => p.startsWith(${JSON.stringify(`${VAULT}/Trip`)})).length;`,
      ),
    ).toBe(0);
    await close();
  });

  it("shows the back-end's reason when an archive is refused", async () => {
    const { page, close } = await start({
      dialogAnswers: { open: ZIP },
      fail: { import_zip_to_vault: { kind: "tooManyEntries" } },
    });
    await startImport(page);
    expect(await alertText(page)).toBe(
      "Import failed: zip exceeds entry limit (50000)",
    );
    await close();
  });
});

describe("ZIP export of a tree row", () => {
  it("proposes the row's name, adds .zip to the chosen path and reports what was written", async () => {
    const { page, close } = await start({
      files: { [`${VAULT}/Trip/report.v2.md`]: "x" },
      dialogAnswers: { save: "/home/tester/Desktop/trip-backup" },
    });
    await page
      .getByRole("treeitem", { name: "Trip" })
      .click({ button: "right" });
    await page.getByRole("menuitem", { name: "Export…" }).click();
    expect(await alertText(page)).toBe(
      "Exported 1 file, 1 folder to /home/tester/Desktop/trip-backup.zip",
    );
    const [save] = await calls(page, "plugin:dialog|save");
    expect(save.options).toMatchObject({
      title: "Choose where to save the .zip",
      defaultPath: "Trip.zip",
      filters: [{ name: "Zip archive", extensions: ["zip"] }],
    });
    expect(await calls(page, "export_path_to_zip")).toEqual([
      {
        srcPath: `${VAULT}/Trip`,
        destZipPath: "/home/tester/Desktop/trip-backup.zip",
      },
    ]);
    await close();
  });

  it("says nothing of the user's own cancel, and tells the lock's refusal in its words", async () => {
    const { page, close } = await start({
      files: { [`${VAULT}/Trip/report.md`]: "x" },
      dialogAnswers: { save: "/home/tester/Desktop/trip" },
    });
    const exportTrip = async () => {
      await page
        .getByRole("treeitem", { name: "Trip" })
        .click({ button: "right" });
      await page.getByRole("menuitem", { name: "Export…" }).click();
    };
    await fake(
      page,
      `f.fail.export_path_to_zip = f.coded({ kind: "cancelled" }, "cancelled");`,
    );
    await exportTrip();
    await expect
      .poll(async () => (await calls(page, "export_path_to_zip")).length)
      .toBe(1);
    // The vault locked while the export was asked for: the lock's code beside an io kind.
    await fake(
      page,
      `f.fail.export_path_to_zip = f.coded({ kind: "io", reason: "Vault is locked" }, "locked");`,
    );
    await exportTrip();
    expect(await alertText(page)).toBe("Export failed: Vault is locked");
    // The cancel before it left no message behind.
    expect(await page.getByTestId("confirm-message").count()).toBe(1);
    await close();
  });

  it("is only a message outside the desktop shell, which has no import entry either", async () => {
    const context = await browser().newContext();
    const page = await openApp(context);
    await waitForDialogHosts(page);
    await page.getByRole("treeitem").first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Export…" }).click();
    expect(await alertText(page)).toBe(
      "Export to a .zip file is only available in the Quillory desktop app.",
    );
    await page.getByRole("button", { name: "OK" }).click();
    await page.getByRole("button", { name: /New File \/ New Folder/ }).click();
    expect(
      await page
        .getByRole("menuitem", { name: "Import from .zip file" })
        .count(),
    ).toBe(0);
    await context.close();
  });
});
