// The built page under the content-security policy the desktop shell sends.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { builtAppForFile, hasBuild, launchBrowser, openApp, policyViolations, recordPolicyViolations } from "./browser";

const VAULT = "/home/tester/Documents/Quillory";

let browser: Browser;
const base = builtAppForFile();

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

describe("the built page under the shell's content-security policy", () => {
  it.skipIf(!hasBuild())("runs every screen without a policy violation", async () => {
    const context = await browser.newContext();
    await recordPolicyViolations(context);
    const page = await openApp(
      context,
      {
        files: { [`${VAULT}/Plan.md`]: "# Plan\n", [`${VAULT}/app.js`]: "let a = 1;\n" },
        vaultSettings: JSON.stringify({ storageBackend: "libsql", encryptionEnabled: true }),
      },
      '[data-testid="main-area"]',
      base(),
    );
    for (const name of ["Plan.md", "app.js"]) {
      await page.getByRole("treeitem", { name: name.replace(/\.md$/, "") }).click();
      await page.locator(".tab-item-active", { hasText: name.replace(/\.md$/, "") }).waitFor();
    }
    await page.locator('[data-testid="code-view"]').waitFor();
    await page.locator(".tab-item", { hasText: "Plan" }).click();
    await page.locator(".ProseMirror").click();
    await page.keyboard.type(" under the policy");
    await page.locator('.save-dot[data-status="saved"]').waitFor();
    await page.keyboard.press("Control+f");
    await page.getByPlaceholder("Find...").fill("plan");
    await page.locator('[data-testid="mode-switch"]').click();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Shift+l");
    await page.locator('[data-testid="lock-screen"]').waitFor();
    expect(await policyViolations(page)).toEqual([]);
    await context.close();
  });
});
