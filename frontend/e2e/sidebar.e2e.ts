import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, openApp } from "./browser";

const browser = browserForFile();
const VAULT = "/home/tester/Documents/Quillory";

const treeNames = (page: Page) => page.locator('[role="tree"] [role="treeitem"] .sidebar-row-name').allTextContents();
const row = (page: Page, name: string) => page.locator('[role="treeitem"]', { has: page.locator(".sidebar-row-name", { hasText: new RegExp(`^${name}$`) }) });
const fake = <T>(page: Page, body: string) => page.evaluate(`(() => { const f = window.__QUILLORY_FAKE__; ${body} })()`) as Promise<T>;
const vaultFiles = (page: Page) => fake<Record<string, string>>(page, "return Object.fromEntries([...f.files].filter(([p]) => p.startsWith(f.vault)));");

async function openRowMenu(page: Page, name: string) {
  const r = row(page, name);
  await r.hover();
  await r.locator(".sidebar-row-more").click();
  return page.locator('[role="menu"]');
}

describe("the file tree inside the desktop shell (fake IPC)", () => {
  it("lists the example note on the very first start, never the vault's hidden folder, and keeps the settings", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, { dirs: [`${VAULT}/.quillory`], files: { [`${VAULT}/.quillory/settings.json`]: "{}" } });
    await expect.poll(() => treeNames(page)).toEqual(["Example Note"]);
    const global = JSON.parse(await fake<string>(page, "return f.settings.global;"));
    expect(global).toMatchObject({ lastOpenedVault: VAULT, clientUuid: expect.stringMatching(/^[0-9a-f-]{36}$/) });
    await context.close();
  });

  it("creates a folder and a note in it, follows a rename of the folder with the open tab, and closes the tab on delete", async () => {
    const context = await browser().newContext();
    const page = await openApp(context, { files: { [`${VAULT}/Plan.md`]: "# Plan\n" } });
    await expect.poll(() => treeNames(page)).toEqual(["Plan"]);

    await page.getByRole("button", { name: /New File \/ New Folder/ }).click();
    await page.getByRole("menuitem", { name: "New Folder" }).click();
    await page.getByPlaceholder("Folder name").fill("Work");
    await page.keyboard.press("Enter");
    await expect.poll(() => treeNames(page)).toEqual(["Work", "Plan"]);

    const menu = await openRowMenu(page, "Work");
    await menu.getByRole("menuitem", { name: "New File" }).click();
    await page.getByPlaceholder("File name").fill("Draft");
    await page.getByRole("button", { name: "New File", exact: true }).click();
    await expect.poll(() => treeNames(page)).toEqual(["Work", "Draft", "Plan"]);
    const editor = page.locator('[data-testid="editor-area"] textarea');
    await expect.poll(() => page.locator(".tab-item-active").textContent()).toContain("Draft");

    await editor.fill("first words");
    await expect.poll(() => vaultFiles(page)).toMatchObject({ [`${VAULT}/Work/Draft.md`]: "first words" });

    // A slow rename: what is typed while it runs must land under the new name.
    await fake(page, "f.delay.rename_file_cmd = 600;");
    await (await openRowMenu(page, "Work")).getByRole("menuitem", { name: "Rename file" }).click();
    const field = page.getByRole("textbox", { name: "Rename file" });
    await field.fill("Projects");
    await field.press("Enter");
    await editor.fill("first words, then more");
    await expect.poll(() => treeNames(page)).toEqual(["Projects", "Draft", "Plan"]);
    await expect.poll(() => vaultFiles(page)).toEqual({
      [`${VAULT}/Plan.md`]: "# Plan\n",
      [`${VAULT}/Projects/Draft.md`]: "first words, then more",
    });
    expect(await fake<boolean>(page, `return f.dirs.has(${JSON.stringify(`${VAULT}/Work`)});`)).toBe(false);

    const deleting = await openRowMenu(page, "Projects");
    await deleting.getByRole("menuitem", { name: "Delete" }).click();
    await deleting.getByRole("menuitem", { name: "Confirm Delete" }).click();
    await expect.poll(() => treeNames(page)).toEqual(["Plan"]);
    expect(await page.locator(".tab-item").count()).toBe(0);
    expect(Object.keys(await vaultFiles(page))).toEqual([`${VAULT}/Plan.md`]);
    await context.close();
  });
});
