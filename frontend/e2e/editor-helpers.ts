// Drives the editor test page (e2e/editor/index.html) in Chromium.

import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import {
  installFakeIpc,
  type FakeOptions,
} from "../tests/fixtures/fake-ipc.js";
import { baseURL, launchBrowser, withModule } from "./browser";

export interface EditorTab {
  page: Page;
  context: BrowserContext;
  close(): Promise<void>;
}

/**
 * One browser and one editor test page in web mode for a test file, started before
 * its tests and closed after them; the tab is read through the answer once they run.
 */
export function sharedEditorTab(): () => EditorTab {
  let browser: Browser | undefined;
  let tab: EditorTab | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
    tab = await openEditorPage(browser);
  });
  afterAll(async () => {
    await tab?.close();
    await browser?.close();
  });
  return () => tab!;
}

/** The test page, in web mode or (with `desktop`) over the in-memory back-end. */
export async function openEditorPage(
  browser: Browser,
  desktop?: FakeOptions,
): Promise<EditorTab> {
  const context = await browser.newContext({
    viewport: { width: 1000, height: 760 },
  });
  if (desktop) {
    await context.addInitScript({
      content: `(${installFakeIpc.toString()})(window, ${JSON.stringify(desktop)});`,
    });
  }
  const page = await context.newPage();
  page.on("pageerror", (err) => console.error("[page error]", err.message));
  await page.goto(`${baseURL()}/e2e/editor/index.html`);
  await page.waitForFunction(() => window.editorReady === true);
  return { page, context, close: () => context.close() };
}

export async function mount(
  page: Page,
  text: string,
  readOnly = false,
): Promise<void> {
  await page.evaluate(
    ([t, ro]) =>
      window.editorPage.mount(t as string, { readOnly: ro as boolean }),
    [text, readOnly],
  );
}

/** Flushes the editor and answers every text it reported so far. */
export async function flushed(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    window.editorPage.flush();
    return window.editorPage.changes;
  });
}

export async function lastSaved(page: Page): Promise<string | undefined> {
  return (await flushed(page)).at(-1);
}

/** Puts the caret at the end of the first element matching `selector` inside the document. */
export async function caretAtEnd(page: Page, selector: string): Promise<void> {
  await page
    .locator(`.ProseMirror ${selector}`)
    .first()
    .evaluate((el) => {
      const view = el.closest(".ProseMirror") as HTMLElement;
      view.focus();
      const range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
      const sel = getSelection()!;
      sel.removeAllRanges();
      sel.addRange(range);
      // The editor reads the new selection on the "selectionchange" that follows
      // (its listener runs before this one): keys sent after it go there. Setting
      // the selection again always fires one, as it is emptied first.
      return new Promise<void>((done) =>
        document.addEventListener("selectionchange", () => done(), {
          once: true,
        }),
      );
    });
}

/** Puts the caret after the first `text` inside the first block of the document that matches `selector` and holds it. */
export async function caretAfter(
  page: Page,
  selector: string,
  text: string,
): Promise<void> {
  await page
    .locator(`.ProseMirror ${selector}`, { hasText: text })
    .first()
    .evaluate((el, text) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let node = walker.nextNode();
      while (node && !node.textContent!.includes(text))
        node = walker.nextNode();
      (el.closest(".ProseMirror") as HTMLElement).focus();
      const range = document.createRange();
      range.setStart(node!, node!.textContent!.indexOf(text) + text.length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
      // Read by the editor on the "selectionchange" that follows, as in caretAtEnd.
      return new Promise<void>((done) =>
        document.addEventListener("selectionchange", () => done(), {
          once: true,
        }),
      );
    }, text);
}

export async function setEnterMode(
  page: Page,
  mode: "paragraph" | "normal",
): Promise<void> {
  await withModule(
    page,
    "/src/state/store.ts",
    `mod.useAppStore.getState().setEnterMode(${JSON.stringify(mode)});`,
  );
}

/**
 * From now on, counts the page's timer and frame callbacks as they run
 * (window.pageCallbacks), by name of the kind: the editor's work that is
 * still going on shows there.
 */
export async function countCallbacks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as {
      pageCallbacks?: Record<string, number>;
      uncountedTimeout?: typeof setTimeout;
    };
    if (w.pageCallbacks) return;
    const counts: Record<string, number> = {
      timeout: 0,
      interval: 0,
      frame: 0,
    };
    w.pageCallbacks = counts;
    w.uncountedTimeout = window.setTimeout.bind(window);
    const counted =
      (kind: string, fn: unknown) =>
      (...args: unknown[]) => {
        counts[kind] += 1;
        if (typeof fn === "function") fn(...args);
      };
    const { setTimeout: timeout, setInterval: interval } = window;
    const frame = window.requestAnimationFrame.bind(window);
    window.setTimeout = ((fn: unknown, ms?: number, ...rest: unknown[]) =>
      timeout(counted("timeout", fn), ms, ...rest)) as typeof setTimeout;
    window.setInterval = ((fn: unknown, ms?: number, ...rest: unknown[]) =>
      interval(counted("interval", fn), ms, ...rest)) as typeof setInterval;
    window.requestAnimationFrame = (fn) =>
      frame(counted("frame", fn) as FrameRequestCallback);
  });
}

/** How many timer and frame callbacks ran in the page over the next `ms` (see countCallbacks). */
export async function callbacksOver(page: Page, ms: number): Promise<number> {
  return page.evaluate(async (ms) => {
    const w = window as unknown as {
      pageCallbacks: Record<string, number>;
      uncountedTimeout: typeof setTimeout;
    };
    const total = () =>
      Object.values(w.pageCallbacks).reduce((a, b) => a + b, 0);
    const before = total();
    await new Promise((resolve) => w.uncountedTimeout(resolve, ms));
    return total() - before;
  }, ms);
}
