// Open time and keystroke-to-paint of the rich editor in the desktop window: the
// real application (WebKitGTK, real back-end) opening notes from its tree.
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts

import { loadavg } from "node:os";
import { it } from "vitest";
import { TREE_ROW, useApp, type DesktopApp } from "../e2e/desktop/app";
import { codeBlocksNote, noteOfSize } from "./notes.mjs";

const OPEN_TARGET_MS = 500;
const KEY_TARGET_MS = 50;
const RUNS = 3;
const KEYS = 15;

const NOTES: [string, string][] = [
  ["10 KB note", noteOfSize(10 * 1024)],
  ["100 KB note", noteOfSize(100 * 1024)],
  ["256 KB note", noteOfSize(256 * 1024)],
  ["200 code blocks", codeBlocksNote(200)],
];
// The sizes tried for the largest note the rich editor opens within a second.
const LADDER_KIB = [48, 64, 80, 96, 112, 128];
const LIMIT_OPEN_MS = 1000;
const fileOf = (i: number) => `Bench ${i}.md`;
const ladderFile = (kib: number) => `Ladder ${kib}.md`;

const desktop = useApp({
  vault: {
    ...Object.fromEntries(NOTES.map(([, text], i) => [fileOf(i), text])),
    ...Object.fromEntries(LADDER_KIB.map((kib) => [ladderFile(kib), noteOfSize(kib * 1024)])),
  },
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Arms a timer that starts at the next click and stops at the first frame showing a new editor. */
async function armOpenTimer(app: DesktopApp): Promise<void> {
  await app.run(`
    for (const old of document.querySelectorAll(".ProseMirror")) old.dataset.benchOld = "1";
    window.benchOpen = new Promise((resolve) => {
      document.addEventListener("click", () => {
        const t0 = performance.now();
        const check = () => {
          const pm = document.querySelector('[data-testid="editor-area"] .ProseMirror:not([data-bench-old])');
          if (pm && pm.childElementCount > 0) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
          else setTimeout(check, 5);
        };
        check();
      }, { capture: true, once: true });
    });`);
}

async function openedIn(app: DesktopApp): Promise<number> {
  await app.run("window.benchOpened = undefined; window.benchOpen.then((ms) => (window.benchOpened = ms));");
  for (;;) {
    const ms = await app.run<number | null>("return window.benchOpened ?? null;");
    if (ms !== null) return ms;
    await new Promise((r) => setTimeout(r, 50));
  }
}

const rowText = (i: number | string) => (typeof i === "number" ? fileOf(i) : i).replace(/\.md$/, "");

async function openNote(app: DesktopApp, i: number | string): Promise<number> {
  const active = await app.run<string>("return document.querySelector('.tab-item-active')?.getAttribute('title') ?? '';");
  // A click on the note already shown builds nothing: show another one first.
  if (active.includes(`${rowText(i)}.md`)) await openNote(app, rowText(i) === rowText(0) ? 1 : 0);
  await armOpenTimer(app);
  await app.click(TREE_ROW, { text: rowText(i) });
  // A note above the rich editor's limit opens as text: switch it, and time the switch.
  const asText = await app.run<boolean>("return !!document.querySelector('[data-testid=\"text-view\"]');");
  if (asText) {
    await app.click('[data-testid="mode-switch"]');
    await armOpenTimer(app);
    await app.click(".menu-item", { text: "MD" });
  }
  return openedIn(app);
}

async function keyToPaint(app: DesktopApp): Promise<number[]> {
  if (process.env.BENCH_BEFORE_KEYS) await app.run(process.env.BENCH_BEFORE_KEYS);
  await app.run(`
    const view = document.querySelector('[data-testid="editor-area"] .ProseMirror');
    const paras = view.querySelectorAll("p");
    const p = paras[Math.floor(paras.length / 2)];
    const range = document.createRange();
    range.selectNodeContents(p);
    range.collapse(false);
    view.focus();
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    window.keyTimes = [];
    view.addEventListener("keydown", (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.keyTimes.push(performance.now() - t0), 0));
    }, true);`);
  for (let k = 0; k < KEYS; k += 1) {
    await app.typeKeys("a");
    await new Promise((r) => setTimeout(r, 60));
  }
  await new Promise((r) => setTimeout(r, 300));
  return app.run<number[]>("return window.keyTimes;");
}

it("prints the editor's figures in the desktop window", async () => {
  const { app } = desktop;
  console.log(`editor bench, desktop window, median of ${RUNS} opens and ${KEYS} keys; machine load ${loadavg()[0].toFixed(1)}`);
  for (let i = 0; i < NOTES.length; i += 1) {
    if (process.env.BENCH_ONLY && !NOTES[i][0].startsWith(process.env.BENCH_ONLY)) continue;
    const [name, text] = NOTES[i];
    const opens: number[] = [];
    for (let run = 0; run <= RUNS; run += 1) {
      // Another note in between, so each open builds the editor again.
      if (run > 0) await openNote(app, (i + 1) % NOTES.length);
      const ms = await openNote(app, i);
      if (run > 0) opens.push(ms); // the first also loads the editor's modules
    }
    const keys = await keyToPaint(app);
    console.log(
      `${name.padEnd(16)} ${String(Math.round(text.length / 1024)).padStart(4)} KiB  open ${median(opens).toFixed(0).padStart(5)} ms (target < ${OPEN_TARGET_MS} ms for 100 KB)  key-to-paint ${median(keys).toFixed(1).padStart(5)} ms, max ${Math.max(...keys).toFixed(1)} ms (target < ${KEY_TARGET_MS} ms)`,
    );
  }
  let limit = 0;
  for (const kib of LADDER_KIB) {
    const opens: number[] = [];
    for (let run = 0; run < RUNS; run += 1) {
      await openNote(app, 0);
      opens.push(await openNote(app, ladderFile(kib)));
    }
    const keys = await keyToPaint(app);
    console.log(`  ${String(kib).padStart(3)} KiB: open ${median(opens).toFixed(0)} ms, key-to-paint ${median(keys).toFixed(1)} ms`);
    if (median(opens) < LIMIT_OPEN_MS && median(keys) < KEY_TARGET_MS) limit = kib;
    else break;
  }
  console.log(`largest note opening within ${LIMIT_OPEN_MS} ms and painting keys within ${KEY_TARGET_MS} ms: ${limit} KiB (anchor: at most 256 KiB)`);
});
