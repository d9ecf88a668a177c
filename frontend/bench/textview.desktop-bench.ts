// Keystroke-to-paint of the plain text view, the view large notes open in, in
// the desktop window (WebKitGTK, real back-end), beside its anchor: a bare
// <textarea> holding the same text, laid over the view in the same window. A key
// counts as shown in the first frame after the text the user sees has changed
// (the view's coloured copy, the anchor's own text).
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts bench/textview.desktop-bench.ts

import { loadavg } from "node:os";
import { it } from "vitest";
import {
  TREE_ROW,
  sharedApp,
  waitUntil,
  type DesktopApp,
} from "../e2e/desktop/app";
import { noteOfSize } from "./notes.mjs";

const MEDIAN_TARGET_MS = 30;
const MAX_TARGET_MS = 60;
const ROUNDS = 2;
const KEYS = 10;
// Keys at a typing pace, and keys after pauses long enough for the note to be saved in between.
const PACES: [string, number][] = [
  ["typing", 60],
  ["after pauses", 400],
];
const NOTES: [string, number][] = [
  ["300 KB", 300 * 1024],
  ["1 MB", 1024 * 1024],
];
const fileOf = (name: string) => `Large ${name.replace(" ", "")}.md`;

const desktop = sharedApp({
  vault: Object.fromEntries(
    NOTES.map(([name, bytes]) => [fileOf(name), noteOfSize(bytes)]),
  ),
});

const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

const VIEW = '[data-testid="text-view"] textarea';
const VIEW_COPY = '[data-testid="text-view"] .mdte-copy';
const ANCHOR = "textarea[data-bench-anchor]";

/** The bare text area, over the view, holding the view's text, in the look of a plain text field. */
async function addAnchor(app: DesktopApp): Promise<void> {
  await app.run(
    `
    document.querySelector(arguments[1])?.remove();
    const view = document.querySelector(arguments[0]);
    const box = view.getBoundingClientRect();
    const anchor = document.createElement("textarea");
    anchor.dataset.benchAnchor = "1";
    anchor.value = view.value;
    Object.assign(anchor.style, {
      position: "fixed", left: box.left + "px", top: box.top + "px", width: box.width + "px", height: box.height + "px",
      zIndex: "1000", font: "14px monospace", lineHeight: "1.7", padding: "20px 32px", boxSizing: "border-box",
      background: "#222", color: "#ddd", border: "0",
    });
    document.body.appendChild(anchor);`,
    VIEW,
    ANCHOR,
  );
}

/**
 * Puts the caret at the start of the middle line of `area` and times every key
 * to the first frame after `shows` (a selector; the area itself when null) changed.
 */
async function armKeyTimer(
  app: DesktopApp,
  area: string,
  shows: string | null,
): Promise<void> {
  await app.run(
    `
    const area = document.querySelector(arguments[0]);
    const middle = area.value.indexOf("\\n", Math.floor(area.value.length / 2)) + 1;
    area.focus();
    area.setSelectionRange(middle, middle);
    window.keyTimes = [];
    window.benchWaiting = [];
    if (area.dataset.benchKeys) return;
    area.dataset.benchKeys = "1";
    area.addEventListener("keydown", (e) => window.benchWaiting.push(e.timeStamp), true);
    const shown = () => {
      const keys = window.benchWaiting;
      window.benchWaiting = [];
      requestAnimationFrame(() => setTimeout(() => { for (const t0 of keys) window.keyTimes.push(performance.now() - t0); }, 0));
    };
    const target = arguments[1] ? document.querySelector(arguments[1]) : null;
    if (target) new MutationObserver(shown).observe(target, { childList: true, subtree: true, characterData: true });
    else area.addEventListener("input", shown);`,
    area,
    shows,
  );
}

async function keyTimes(
  app: DesktopApp,
  area: string,
  shows: string | null,
  gapMs: number,
): Promise<number[]> {
  await armKeyTimer(app, area, shows);
  for (let k = 0; k < KEYS; k += 1) {
    await app.typeKeys("a");
    await sleep(gapMs + (k % 3) * 10);
  }
  await sleep(300);
  return app.run<number[]>("return window.keyTimes;");
}

async function openAsText(app: DesktopApp, name: string): Promise<void> {
  await app.run(`document.querySelector(arguments[0])?.remove();`, ANCHOR);
  await app.click(TREE_ROW, { text: fileOf(name).replace(/\.md$/, "") });
  await waitUntil(
    () =>
      app.run<boolean>(
        `const v = document.querySelector(arguments[0]); return !!v && v.value.length > 1000;`,
        VIEW,
      ),
    "the note in the text view",
    60_000,
  );
}

const figure = (xs: number[]) =>
  `median ${median(xs).toFixed(1).padStart(5)} ms, max ${Math.max(...xs)
    .toFixed(1)
    .padStart(5)} ms`;

it(
  "prints the plain text view's keystroke-to-paint beside a bare text area's",
  { timeout: 1_200_000 },
  async () => {
    const { app } = desktop;
    console.log(
      `text view bench, desktop window, ${ROUNDS} interleaved rounds of ${KEYS} keys each; machine load ${loadavg()[0].toFixed(1)}; target: median < ${MEDIAN_TARGET_MS} ms, max < ${MAX_TARGET_MS} ms`,
    );
    for (const [name] of NOTES) {
      await openAsText(app, name);
      for (const [pace, gap] of PACES) {
        const view: number[] = [];
        const anchor: number[] = [];
        for (let round = 0; round < ROUNDS; round += 1) {
          await app.run(
            `document.querySelector(arguments[0])?.remove();`,
            ANCHOR,
          );
          view.push(...(await keyTimes(app, VIEW, VIEW_COPY, gap)));
          await addAnchor(app);
          anchor.push(...(await keyTimes(app, ANCHOR, null, gap)));
        }
        console.log(
          `${name.padEnd(6)} ${pace.padEnd(12)} text view ${figure(view)}   bare textarea ${figure(anchor)}`,
        );
      }
    }
  },
);
