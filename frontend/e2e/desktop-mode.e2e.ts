import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser, openApp } from "./browser";

let browser: Browser;
const VAULT = "/home/tester/Documents/Quillory";

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

describe("the page inside the desktop shell (fake IPC)", () => {
  it("starts against the back-end, shows the vault and saves an edit through write_file", async () => {
    const context = await browser.newContext();
    const page = await openApp(context, {
      files: { [`${VAULT}/Plan.md`]: "# Plan\n" },
      globalSettings: JSON.stringify({
        clientUuid: "u-1",
        lastOpenedVault: VAULT,
        theme: "light-catppuccin",
      }),
    });
    await expect
      .poll(() => page.getByRole("treeitem").allTextContents())
      .toEqual(["Plan"]);
    expect(
      await page.evaluate(() => document.documentElement.dataset.theme),
    ).toBe("light-catppuccin");

    await page.getByRole("treeitem", { name: "Plan" }).click();
    await page.locator(".ProseMirror").waitFor();
    await page.keyboard.press("Control+.");
    const editor = page.locator('[data-testid="text-view"] textarea');
    await expect.poll(() => editor.inputValue()).toBe("# Plan\n");
    await editor.fill("# Plan\n\nShip it.");
    await page.locator('.save-dot[data-status="saved"]').waitFor();
    const written = await page.evaluate(() =>
      window.__QUILLORY_FAKE__.files.get(
        "/home/tester/Documents/Quillory/Plan.md",
      ),
    );
    expect(written).toBe("# Plan\n\nShip it.");
    const commands = await page.evaluate(() =>
      window.__QUILLORY_FAKE__.calls.map((c: { cmd: string }) => c.cmd),
    );
    expect(commands).toEqual(
      expect.arrayContaining([
        "get_storage_info",
        "init_vault",
        "read_vault_settings",
        "read_file",
        "write_file",
      ]),
    );
    await context.close();
  });

  it("writes the example note into a vault without notes and shows it", async () => {
    const context = await browser.newContext();
    const page = await openApp(context, {
      files: { [`${VAULT}/readme.txt`]: "plain" },
    });
    const vaultFiles = () =>
      page.evaluate(
        (vault) =>
          [...window.__QUILLORY_FAKE__.files.keys()]
            .filter((p) => p.startsWith(vault))
            .sort(),
        VAULT,
      );
    await expect
      .poll(vaultFiles)
      .toEqual([`${VAULT}/Example Note.md`, `${VAULT}/readme.txt`]);
    await page
      .locator(".ProseMirror h1", { hasText: "Hi, welcome to Quillory!" })
      .waitFor();
    expect(
      await page.locator(".tab-item-active .tab-item-label").textContent(),
    ).toBe("Example Note");
    await context.close();
  });
});
