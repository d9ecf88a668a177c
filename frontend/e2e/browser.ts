// Debian's Chromium through playwright-core; never a downloaded browser.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, inject } from "vitest";
import { installFakeIpc } from "../tests/fixtures/fake-ipc.js";
import type { FakeOptions } from "../tests/fixtures/fake-ipc.js";

export const ARTIFACTS = fileURLToPath(new URL("../../test-artifacts/", import.meta.url));

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export const baseURL = () => inject("baseURL");

/** One browser for the tests of the calling file: launched before them, closed after them. */
export function browserForFile(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error("the browser is not running");
    return browser;
  };
}

/**
 * A page in web mode, or in desktop mode over the in-memory fake when `desktop`
 * is given; resolves once `ready` (the main layout by default) is on screen.
 */
export async function openApp(
  context: BrowserContext,
  desktop?: FakeOptions,
  ready = '[data-testid="main-area"]',
  url = baseURL(),
): Promise<Page> {
  if (desktop) {
    await context.addInitScript({ content: `(${installFakeIpc.toString()})(window, ${JSON.stringify(desktop)});` });
  }
  const page = await context.newPage();
  page.on("pageerror", (err) => console.error("[page error]", err.message));
  await page.goto(url);
  await page.locator(ready).waitFor();
  return page;
}

/** Runs a function against one of the page's own modules (same instance the app uses). */
export function withModule<R>(page: Page, path: string, body: string): Promise<R> {
  // A source text, so the test runner's own module transform never touches it.
  return page.evaluate(`(async () => { const mod = await import(${JSON.stringify(path)}); ${body} })()`) as Promise<R>;
}

export function screenshotPath(name: string): string {
  mkdirSync(ARTIFACTS, { recursive: true });
  return `${ARTIFACTS}${name}`;
}

/**
 * Waits until the lazily loaded dialog hosts answer: a question asked before
 * they are mounted is refused at once instead of shown.
 */
export async function waitForDialogHosts(page: Page): Promise<void> {
  const dialog = page.locator('[role="dialog"]');
  for (let tries = 0; (await dialog.count()) === 0; tries++) {
    if (tries === 100) throw new Error("the dialog hosts never mounted");
    await withModule(page, "/src/dialogs/confirm.tsx", "void mod.showConfirm({ message: 'probe' });");
    await page.waitForTimeout(50);
  }
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}
