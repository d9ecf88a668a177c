// Open time and keystroke-to-paint of the rich editor in the desktop window: the
// real application (WebKitGTK, real back-end) opening notes from its tree. A long
// note opens with its first piece shown and taking keys while the rest comes in
// behind it: "open" is the first painted frame of the editor, "whole" the first
// frame with every piece in, and "keys while loading" the keys typed between the two.
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts

import { loadavg } from "node:os";
import { it } from "vitest";
import {
  TREE_ROW,
  sharedApp,
  waitUntil,
  type DesktopApp,
} from "../e2e/desktop/app";
import { codeBlocksNote, keyTimerScript, noteOfSize } from "./notes.mjs";

const OPEN_TARGET_MS = 500;
const KEY_TARGET_MS = 50;
// Keys after a pause: their median and their longest.
const PAUSED_TARGET_MS = 50;
const PAUSED_MAX_MS = 100;
const RUNS = 3;
const KEYS = 15;

const NOTES: [string, string][] = [
  ["10 KB note", noteOfSize(10 * 1024)],
  ["100 KB note", noteOfSize(100 * 1024)],
  ["256 KB note", noteOfSize(256 * 1024)],
  ["200 code blocks", codeBlocksNote(200)],
];
// The sizes tried for the largest note the rich editor opens within a second.
const LADDER_KIB = [64, 96, 128, 160, 192, 224, 256];
const LIMIT_OPEN_MS = 1000;
const fileOf = (i: number) => `Bench ${i}.md`;
const ladderFile = (kib: number) => `Ladder ${kib}.md`;
const BUSY = '[data-testid="milkdown-editor"][aria-busy]';

const desktop = sharedApp({
  vault: {
    ...Object.fromEntries(NOTES.map(([, text], i) => [fileOf(i), text])),
    ...Object.fromEntries(
      LADDER_KIB.map((kib) => [ladderFile(kib), noteOfSize(kib * 1024)]),
    ),
  },
});

const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Arms a timer that starts at the next click and stops at the first frame showing
 * a new editor, then at the first frame with the whole note in.
 */
async function armOpenTimer(app: DesktopApp): Promise<void> {
  await app.run(
    `
    for (const old of document.querySelectorAll(".ProseMirror")) old.dataset.benchOld = "1";
    window.benchOpened = undefined;
    document.addEventListener("click", () => {
      const t0 = performance.now();
      const painted = (then) => requestAnimationFrame(() => setTimeout(then, 0));
      const shown = () => {
        const pm = document.querySelector('[data-testid="editor-area"] .ProseMirror:not([data-bench-old])');
        if (!pm || pm.childElementCount === 0) return setTimeout(shown, 5);
        painted(() => {
          const open = performance.now() - t0;
          const whole = () => {
            if (document.querySelector(arguments[0])) return setTimeout(whole, 5);
            painted(() => (window.benchOpened = { open, whole: performance.now() - t0 }));
          };
          whole();
        });
      };
      shown();
    }, { capture: true, once: true });`,
    BUSY,
  );
}

async function openedIn(
  app: DesktopApp,
): Promise<{ open: number; whole: number }> {
  return waitUntil(
    () =>
      app.run<{ open: number; whole: number } | null>(
        "return window.benchOpened ?? null;",
      ),
    "the note to open",
    60_000,
  );
}

const rowText = (i: number | string) =>
  (typeof i === "number" ? fileOf(i) : i).replace(/\.md$/, "");

/** Opens a note from the tree (switched to the rich editor when it opens as text). */
async function clickNote(app: DesktopApp, i: number | string): Promise<void> {
  const active = await app.run<string>(
    "return document.querySelector('.tab-item-active')?.getAttribute('title') ?? '';",
  );
  // A click on the note already shown builds nothing: show another one first.
  if (active.includes(`${rowText(i)}.md`))
    await openNote(app, rowText(i) === rowText(0) ? 1 : 0);
  await armOpenTimer(app);
  await app.click(TREE_ROW, { text: rowText(i) });
  // A note above the rich editor's limit opens as text: switch it, and time the switch.
  const shown = await waitUntil(
    () =>
      app.run<string | null>(`
        if (document.querySelector('[data-testid="text-view"]')) return "text";
        return document.querySelector('[data-testid="editor-area"] .ProseMirror:not([data-bench-old])') ? "rich" : null;`),
    "the note to show",
    60_000,
  );
  if (shown === "text") {
    await app.click('[data-testid="mode-switch"]');
    await armOpenTimer(app);
    await app.click(".menu-item", { text: "MD" });
  }
}

async function openNote(
  app: DesktopApp,
  i: number | string,
): Promise<{ open: number; whole: number }> {
  await clickNote(app, i);
  return openedIn(app);
}

/** Caret at the end of the paragraph in the middle of what is shown; every key typed is timed to the frame that shows it. */
async function armKeyTimer(app: DesktopApp): Promise<void> {
  if (process.env.BENCH_BEFORE_KEYS)
    await app.run(process.env.BENCH_BEFORE_KEYS);
  await app.run(
    keyTimerScript(
      '[data-testid="editor-area"] .ProseMirror:not([data-bench-old])',
    ),
  );
}

/**
 * Keys typed `gapMs` apart, each timed to the frame that shows it. Keys about the
 * change report's delay apart (200 ms) tend to come while the editor hands the
 * note back, and wait for it.
 */
async function keyToPaint(app: DesktopApp, gapMs = 60): Promise<number[]> {
  await armKeyTimer(app);
  for (let k = 0; k < KEYS; k += 1) {
    await app.typeKeys("a");
    await sleep(gapMs + (k % 3) * 10);
  }
  await sleep(300);
  return app.run<number[]>("return window.keyTimes;");
}

/** Keys typed from the first frame on, until the whole note is in (at most `KEYS`). */
async function keysWhileLoading(
  app: DesktopApp,
  i: number | string,
): Promise<number[]> {
  await clickNote(app, i);
  await waitUntil(
    () =>
      app.run<boolean>(
        "return !!document.querySelector('[data-testid=\"editor-area\"] .ProseMirror:not([data-bench-old])');",
      ),
    "the editor",
  );
  await armKeyTimer(app);
  for (
    let k = 0;
    k < KEYS &&
    (await app.run<boolean>(
      `return !!document.querySelector(arguments[0]);`,
      BUSY,
    ));
    k += 1
  ) {
    await app.typeKeys("a");
    await sleep(30);
  }
  await sleep(300);
  await waitUntil(
    () =>
      app.run<boolean>(`return !document.querySelector(arguments[0]);`, BUSY),
    "the whole note",
    60_000,
  );
  return app.run<number[]>("return window.keyTimes;");
}

const ms = (x: number) => `${x.toFixed(0).padStart(5)} ms`;

it("prints the editor's figures in the desktop window", async () => {
  const { app } = desktop;
  console.log(
    `editor bench, desktop window, median of ${RUNS} opens and ${KEYS} keys; machine load ${loadavg()[0].toFixed(1)}`,
  );
  for (let i = 0; i < NOTES.length; i += 1) {
    if (
      process.env.BENCH_ONLY &&
      !NOTES[i][0].startsWith(process.env.BENCH_ONLY)
    )
      continue;
    const [name, text] = NOTES[i];
    const opens: number[] = [];
    const wholes: number[] = [];
    for (let run = 0; run <= RUNS; run += 1) {
      // Another note in between, so each open builds the editor again.
      if (run > 0) await openNote(app, (i + 1) % NOTES.length);
      const { open, whole } = await openNote(app, i);
      // the first also loads the editor's modules
      if (run > 0) {
        opens.push(open);
        wholes.push(whole);
      }
    }
    const keys = await keyToPaint(app);
    const paused200 = await keyToPaint(app, 200);
    const paused500 = await keyToPaint(app, 500);
    await openNote(app, (i + 1) % NOTES.length);
    const loading = await keysWhileLoading(app, i);
    const during = loading.length
      ? `${median(loading).toFixed(1)} ms median, ${Math.max(...loading).toFixed(1)} ms max (${loading.length} keys)`
      : "none (no later pieces)";
    console.log(
      `${name.padEnd(16)} ${String(Math.round(text.length / 1024)).padStart(4)} KiB  open ${ms(median(opens))} (target < ${OPEN_TARGET_MS} ms for 100 KB), whole ${ms(median(wholes))}  key-to-paint at a typing pace ${median(keys).toFixed(1).padStart(5)} ms, max ${Math.max(...keys).toFixed(1)} ms (target < ${KEY_TARGET_MS} ms); ` +
        `keys 200 ms apart ${median(paused200).toFixed(1)} ms, max ${Math.max(...paused200).toFixed(1)} ms; keys 500 ms apart ${median(paused500).toFixed(1)} ms, max ${Math.max(...paused500).toFixed(1)} ms ` +
        `(target after a pause < ${PAUSED_TARGET_MS} ms median, < ${PAUSED_MAX_MS} ms max); keys while loading ${during}`,
    );
  }
  if (process.env.BENCH_ONLY) return;
  let limit = 0;
  for (const kib of LADDER_KIB) {
    const opens: number[] = [];
    const wholes: number[] = [];
    for (let run = 0; run < RUNS; run += 1) {
      await openNote(app, 0);
      const { open, whole } = await openNote(app, ladderFile(kib));
      opens.push(open);
      wholes.push(whole);
    }
    const keys = await keyToPaint(app);
    const paused = await keyToPaint(app, 200);
    console.log(
      `  ${String(kib).padStart(3)} KiB: open ${median(opens).toFixed(0)} ms, whole ${median(wholes).toFixed(0)} ms, key-to-paint ${median(keys).toFixed(1)} ms, keys 200 ms apart ${median(paused).toFixed(1)} ms`,
    );
    if (
      median(opens) < LIMIT_OPEN_MS &&
      median(keys) < KEY_TARGET_MS &&
      median(paused) < PAUSED_TARGET_MS
    )
      limit = kib;
    else break;
  }
  console.log(
    `largest note opening within ${LIMIT_OPEN_MS} ms and painting keys within ${KEY_TARGET_MS} ms, after a pause too: ${limit} KiB (anchor: at most 256 KiB)`,
  );
});
