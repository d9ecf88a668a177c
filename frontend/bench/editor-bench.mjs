// Open time and keystroke-to-paint of the rich editor in Chromium, for notes of
// 10 KB, 100 KB and 256 KB and for a note with 200 code blocks. A long note opens
// with its first piece shown and taking keys while the rest comes in behind it:
// "open" is the first painted frame of the editor, "whole" the first frame with
// every piece in, and "keys while loading" the keys typed between the two. "report"
// is the time the editor takes to hand back the whole note after a key.
//
// Usage: node bench/editor-bench.mjs   (from frontend/; builds the editor test page
// as the application is built, serves it and drives Debian's Chromium)

import { loadavg } from "node:os";
import { editorBenchPage } from "./editorPage.mjs";
import { codeBlocksNote, keyTimerScript, noteOfSize } from "./notes.mjs";

const OPEN_TARGET_MS = 500;
const KEY_TARGET_MS = 50;
const LIMIT_OPEN_MS = 1000;
const RUNS = 5;
const KEYS = 15;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const BUSY = '[data-testid="milkdown-editor"][aria-busy]';

/** Medians of the time to the editor's first frame and to the first frame with the whole note. */
async function openTime(page, text) {
  const opens = [];
  const wholes = [];
  for (let i = 0; i < RUNS + 1; i += 1) {
    const { open, whole } = await page.evaluate(
      async ([t, busy]) => {
        window.editorPage.unmount();
        // The previous editor's garbage is collected before the clock starts.
        await new Promise((r) => setTimeout(r, 50));
        window.gc?.();
        await new Promise((r) => setTimeout(r, 50));
        const painted = () =>
          new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const start = performance.now();
        await window.editorPage.mount(t);
        await painted();
        const open = performance.now() - start;
        while (document.querySelector(busy))
          await new Promise((r) => setTimeout(r, 2));
        await painted();
        return { open, whole: performance.now() - start };
      },
      [text, BUSY],
    );
    if (i > 0) {
      // the first run also compiles the modules
      opens.push(open);
      wholes.push(whole);
    }
  }
  return { open: median(opens), whole: median(wholes) };
}

/** Caret at the end of the paragraph in the middle of what is shown; every key typed is timed to the frame that shows it. */
async function armKeyTimer(page) {
  await page.evaluate(keyTimerScript(".ProseMirror"));
}

async function typeKeys(page, count, gapMs) {
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press("a");
    await page.waitForTimeout(gapMs);
  }
  await page.waitForTimeout(300);
  return page.evaluate(() => window.keyTimes);
}

/** Keys typed from the first frame on, until the whole note is in (at most `KEYS`). */
async function keysWhileLoading(page, text) {
  await page.evaluate(async (t) => {
    window.editorPage.unmount();
    await window.editorPage.mount(t);
  }, text);
  await armKeyTimer(page);
  for (let i = 0; i < KEYS && (await page.locator(BUSY).count()) > 0; i += 1) {
    await page.keyboard.press("a");
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(300);
  return page.evaluate(() => window.keyTimes);
}

/**
 * The time the editor takes to hand back the note after one key: the task that
 * writes the whole note as Markdown, which a key typed meanwhile waits for.
 */
async function reportTime(page) {
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    await page.keyboard.press("a");
    times.push(
      await page.evaluate(() => {
        const start = performance.now();
        window.editorPage.flush();
        return performance.now() - start;
      }),
    );
  }
  return median(times);
}

async function measure(page, text) {
  const { open, whole } = await openTime(page, text);
  const loading = await keysWhileLoading(page, text);
  await page.waitForFunction((busy) => !document.querySelector(busy), BUSY);
  await armKeyTimer(page);
  const keys = await typeKeys(page, KEYS, 60);
  const report = await reportTime(page);
  return {
    open,
    whole,
    key: median(keys),
    keyMax: Math.max(...keys),
    loading,
    report,
  };
}

const cases = [
  ["10 KB note", noteOfSize(10 * 1024)],
  ["100 KB note", noteOfSize(100 * 1024)],
  ["256 KB note", noteOfSize(256 * 1024)],
  ["200 code blocks", codeBlocksNote(200)],
];

const { page, close } = await editorBenchPage();
try {
  console.log(
    `editor bench, Chromium, median of ${RUNS} opens and ${KEYS} keys; machine load ${loadavg()[0].toFixed(1)}`,
  );
  for (const [name, text] of cases) {
    const r = await measure(page, text);
    const during = r.loading.length
      ? `${median(r.loading).toFixed(1)} ms median, ${Math.max(...r.loading).toFixed(1)} ms max (${r.loading.length} keys)`
      : "none (no later pieces)";
    console.log(
      `${name.padEnd(16)} ${String(Math.round(text.length / 1024)).padStart(4)} KiB  open ${r.open.toFixed(0).padStart(5)} ms (target < ${OPEN_TARGET_MS} ms for 100 KB), whole ${r.whole.toFixed(0).padStart(5)} ms  key-to-paint ${r.key.toFixed(1).padStart(5)} ms, max ${r.keyMax.toFixed(1)} ms (target < ${KEY_TARGET_MS} ms); keys while loading ${during}; report after a key ${r.report.toFixed(1)} ms (a key meanwhile waits for it: target < ${KEY_TARGET_MS} ms)`,
    );
  }
  // The rich editor takes notes that open within a second and paint keys within 50 ms; larger ones open as text.
  let limit = 0;
  for (let kib = 64; kib <= 256; kib += 32) {
    const note = noteOfSize(kib * 1024);
    const { open, whole } = await openTime(page, note);
    await armKeyTimer(page);
    const keys = await typeKeys(page, KEYS, 60);
    console.log(
      `  ${String(kib).padStart(3)} KiB: open ${open.toFixed(0)} ms, whole ${whole.toFixed(0)} ms, key-to-paint ${median(keys).toFixed(1)} ms`,
    );
    if (open < LIMIT_OPEN_MS && median(keys) < KEY_TARGET_MS) limit = kib;
    else break;
  }
  console.log(
    `largest note opening within ${LIMIT_OPEN_MS} ms and painting keys within ${KEY_TARGET_MS} ms: ${limit} KiB (anchor: at most 256 KiB)`,
  );
} finally {
  await close();
}
