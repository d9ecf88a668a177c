// Notes that would hold the window, opened in the desktop window (WebKitGTK,
// real back-end): from the click in the tree, the first frame the page draws
// (the window answers), the longest wait between two frames until the reason
// is shown and a second after, and when the reason shows. Those with long
// lines are also switched to the rich editor, which must refuse them.
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts bench/hostile.desktop-bench.ts

import { it } from "vitest";
import { Key, sharedApp, waitUntil, type DesktopApp } from "../e2e/desktop/app";
import { clickTreeRow, figure, machineLoad, sleep } from "./window.mjs";

const RUNS = 3;
const TARGET_MS = 1000;

const frac = (depth: number) => {
  let latex = "x";
  for (let i = 0; i < depth; i += 1) latex = `\\frac{${latex}}{y}`;
  return latex;
};
const edges = (n: number) =>
  Array.from({ length: n }, (_, i) => `  N${i} --> N${(i * 7 + 3) % n}`).join(
    "\n",
  );

// name, text, what shows the reason, whether it is switched to the rich editor too
const NOTES: [string, string, string, boolean][] = [
  [
    "list nested 10,000 levels",
    `${"- ".repeat(10_000)}x\n`,
    '[data-testid="plain-notice"]',
    false,
  ],
  [
    "quotes nested 10,000 deep",
    `${">".repeat(10_000)} x\n`,
    '[data-testid="plain-notice"]',
    false,
  ],
  [
    "5 MB on one line",
    "word ".repeat(1024 * 1024),
    '[data-testid="plain-notice"]',
    true,
  ],
  [
    "a 1 MB line",
    `# Long line\n\n${"x".repeat(1024 * 1024)}\n`,
    '[data-testid="plain-notice"]',
    true,
  ],
  [
    "\\frac nested 2,000 deep",
    `# Formula\n\n$$\n${frac(2000)}\n$$\n`,
    ".slow-drawing-message",
    false,
  ],
  [
    "a diagram of 400 edges",
    `# Diagram\n\n\`\`\`mermaid\ngraph TD\n${edges(400)}\n\`\`\`\n`,
    ".slow-drawing-message",
    false,
  ],
];
const fileOf = (i: number, copy: number) => `Hostile ${i} ${copy}.md`;

const desktop = sharedApp({
  vault: Object.fromEntries(
    NOTES.flatMap(([, text], i) =>
      Array.from({ length: RUNS + 1 }, (_, copy) => [fileOf(i, copy), text]),
    ),
  ),
});

/**
 * From the next click on: the first frame after it, the longest wait between two
 * frames, and when `reason` first matches; all until a second after that.
 */
async function armWatch(app: DesktopApp, reason: string): Promise<void> {
  await app.run(
    `
    window.benchHostile = undefined;
    document.addEventListener("click", () => {
      const t0 = performance.now();
      let first = null;
      let shown = null;
      let last = t0;
      let longest = 0;
      const frame = (now) => {
        if (first === null) first = now - t0;
        longest = Math.max(longest, now - last);
        last = now;
        if (shown === null && document.querySelector(arguments[0])) shown = now - t0;
        if (shown !== null && now - t0 > shown + 1000)
          window.benchHostile = { first, longest, shown };
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    }, { capture: true, once: true });`,
    reason,
  );
}

async function watched(
  app: DesktopApp,
): Promise<{ first: number; longest: number; shown: number }> {
  return waitUntil(
    () =>
      app.run<{ first: number; longest: number; shown: number } | null>(
        "return window.benchHostile ?? null;",
      ),
    "the reason shown",
    600_000,
  );
}

it(
  "prints how soon the window answers and says why for notes that would hold it",
  { timeout: 3_600_000 },
  async () => {
    const { app } = desktop;
    await app.session.command("POST", "/timeouts", { script: 600_000 });
    console.log(
      `hostile notes, desktop window, ${RUNS} openings each, of copies not opened before; target: a frame within ${TARGET_MS} ms of the click and the reason shown; ${machineLoad()}`,
    );
    // The views' code is loaded before anything is timed, with copies kept for it.
    await clickTreeRow(app, fileOf(4, 0).replace(/\.md$/, ""));
    await app.find(".slow-drawing-message", { timeoutMs: 60_000 });
    await clickTreeRow(app, fileOf(0, 0).replace(/\.md$/, ""));
    await app.find('[data-testid="plain-notice"]', { timeoutMs: 60_000 });
    for (let i = 0; i < NOTES.length; i += 1) {
      const [name, , reason, switched] = NOTES[i];
      const first: number[] = [];
      const longest: number[] = [];
      const shown: number[] = [];
      const rich = { first: [] as number[], longest: [] as number[] };
      for (let copy = 1; copy <= RUNS; copy += 1) {
        const file = fileOf(i, copy);
        await armWatch(app, reason);
        await clickTreeRow(app, file.replace(/\.md$/, ""));
        const w = await watched(app);
        first.push(w.first);
        longest.push(w.longest);
        shown.push(w.shown);
        if (!switched) continue;
        await app.run(
          `window.benchHostile = undefined;
          const t0 = performance.now();
          let first = null, last = t0, longest = 0;
          const frame = (now) => {
            if (first === null) first = now - t0;
            longest = Math.max(longest, now - last);
            last = now;
            if (now - t0 > 2000) window.benchHostile = { first, longest, shown: 0 };
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);`,
        );
        await app.press(Key.Control, ".");
        const r = await watched(app);
        await app.find('[data-reason="long-line"]');
        rich.first.push(r.first);
        rich.longest.push(r.longest);
        await sleep(200);
      }
      console.log(
        `${name.padEnd(26)} first frame ${figure(first)}; longest frame ${figure(longest)}; reason shown after ${figure(shown)}`,
      );
      if (switched)
        console.log(
          `${"  switched to the rich editor".padEnd(26)} first frame ${figure(rich.first)}; longest frame ${figure(rich.longest)}`,
        );
    }
    console.log(`after the run: ${machineLoad()}`);
  },
);
