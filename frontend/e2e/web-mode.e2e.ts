import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import {
  launchBrowser,
  openApp,
  screenshotPath,
  waitForDialogHosts,
  textView,
  textViewText,
  withModule,
} from "./browser";

let browser: Browser;

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
});

const BACKGROUNDS: Record<string, string> = {
  "dark-catppuccin": "rgb(30, 30, 46)",
  "dark-dracula": "rgb(40, 42, 54)",
  "dark-github": "rgb(13, 17, 23)",
  "dark-gruvbox": "rgb(40, 40, 40)",
  "dark-nord": "rgb(46, 52, 64)",
  "dark-one-dark": "rgb(40, 44, 52)",
  "dark-solarized": "rgb(0, 43, 54)",
  "dark-tokyo-night": "rgb(26, 27, 38)",
  "light-catppuccin": "rgb(239, 241, 245)",
  "light-white": "rgb(255, 255, 255)",
};

describe("the page outside the desktop shell", () => {
  it("shows the three sample notes", async () => {
    const context = await browser.newContext();
    const page = await openApp(context);
    await expect
      .poll(() => page.getByRole("treeitem").allTextContents())
      .toEqual(["Example Note", "Ideas", "Todo"]);
    await context.close();
  });

  it("keeps an edit across a reload of the tab, and not in a new browser context", async () => {
    const context = await browser.newContext();
    const page = await openApp(context);
    await page.getByRole("treeitem", { name: "Todo" }).click();
    await page.locator(".ProseMirror").waitFor();
    await page.keyboard.press("Control+.");
    const editor = textView(page);
    await expect.poll(() => textViewText(page)).toContain("# Todo List");
    await editor.fill("# Todo List\n\n- [ ] edited in the browser");
    await page.locator('.save-dot[data-status="saved"]').waitFor();

    await page.reload();
    await page.locator('[data-testid="main-area"]').waitFor();
    // The tab came back from local storage; its text from the sample vault.
    await expect
      .poll(() => textViewText(page))
      .toContain("edited in the browser");
    await context.close();

    const fresh = await browser.newContext();
    const again = await openApp(fresh);
    await again.getByRole("treeitem", { name: "Todo" }).click();
    await expect
      .poll(() => again.locator(".ProseMirror").textContent())
      .toContain("This Week");
    await fresh.close();
  });

  it("paints the main area in each built-in theme's background", async () => {
    const context = await browser.newContext();
    const page = await openApp(context);
    const main = page.locator('[data-testid="main-area"]');
    for (const [id, colour] of Object.entries(BACKGROUNDS)) {
      await withModule(
        page,
        "/src/state/store.ts",
        `mod.useAppStore.getState().setTheme(${JSON.stringify(id)});`,
      );
      await expect
        .poll(
          () => main.evaluate((el) => getComputedStyle(el).backgroundColor),
          { message: id },
        )
        .toBe(colour);
      expect(
        await page.evaluate(() => document.documentElement.dataset.theme),
      ).toBe(id);
    }
    await context.close();
  });

  it("saves the main layout in a dark and a light theme", async () => {
    const context = await browser.newContext({
      viewport: { width: 1000, height: 700 },
    });
    const page = await openApp(context);
    await page.getByRole("treeitem", { name: "Example Note" }).click();
    await page.getByRole("treeitem", { name: "Todo" }).click();
    await page.locator(".ProseMirror").waitFor();
    for (const view of ["rich", "text"]) {
      if (view === "text") {
        await page.keyboard.press("Control+.");
        await page.locator('[data-testid="text-view"]').waitFor();
      }
      for (const id of ["dark-nord", "light-white"]) {
        await withModule(
          page,
          "/src/state/store.ts",
          `mod.useAppStore.getState().setTheme(${JSON.stringify(id)});`,
        );
        await expect
          .poll(() =>
            page
              .locator('[data-testid="main-area"]')
              .evaluate((el) => getComputedStyle(el).backgroundColor),
          )
          .toBe(BACKGROUNDS[id]);
        await page.screenshot({
          path: screenshotPath(`main-layout-${view}-${id}.png`),
        });
      }
    }
    await context.close();
  });
});

describe("languages", () => {
  it("shows the dialogs' texts in the chosen language, the page speaking it in its direction", async () => {
    const context = await browser.newContext();
    const page = await openApp(context);
    await waitForDialogHosts(page);
    const ask = () =>
      withModule(
        page,
        "/src/dialogs/confirm.tsx",
        "void mod.showConfirm({ message: 'x' }); void mod.showAlert({ message: 'y' });",
      );
    const expectations: Array<[string, string, string[]]> = [
      ["de-DE", "Bestätigen", ["OK"]],
      ["fr-FR", "Confirmer", ["OK"]],
      ["ja", "確認", ["OK"]],
      ["ar-SA", "تأكيد", ["موافق"]],
    ];
    for (const [lang, title, buttons] of expectations) {
      await withModule(
        page,
        "/src/state/store.ts",
        `mod.useAppStore.getState().setLang(${JSON.stringify(lang)});`,
      );
      await expect
        .poll(() =>
          withModule(page, "/src/i18n/index.ts", "return mod.getLocale();"),
        )
        .toBe(lang);
      await ask();
      const dialog = page.locator('[role="dialog"]');
      await expect
        .poll(() => dialog.locator(".dialog-title").textContent(), {
          message: lang,
        })
        .toBe(title);
      expect(await dialog.locator("button").allTextContents()).toEqual(buttons);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    // Arabic, chosen last, runs right to left.
    expect(
      await page.evaluate(() => [
        document.documentElement.lang,
        document.documentElement.dir,
      ]),
    ).toEqual(["ar-SA", "rtl"]);

    await withModule(
      page,
      "/src/dialogs/FolderPicker.tsx",
      "void mod.showFolderPicker({ rootPath: '/mock' });",
    );
    await expect
      .poll(() => page.locator(".dialog-title").textContent())
      .toBe("اختر مجلد الوجهة");
    await context.close();
  });
});
