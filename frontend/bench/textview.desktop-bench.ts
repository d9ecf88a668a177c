// The plain text view in the desktop window (WebKitGTK, real back-end), for
// notes of 5 KB, 1 MB and 10 MB: keys typed as X key events, each timed from
// its keydown to the first frame after the view's text changed, at a typing
// pace and after pauses; the time from a click in the tree to the first frame
// showing a note not opened before; and how soon after the last key the file
// is on disk. Beside them, from the same run and window: a bare <textarea>
// holding the same text, laid over the view (its keys, and the time to build
// and paint it).
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts bench/textview.desktop-bench.ts

import { statSync } from "node:fs";
import { it } from "vitest";
import { Key, sharedApp, waitUntil, type DesktopApp } from "../e2e/desktop/app";
import { noteOfSize } from "./notes.mjs";
import {
  figure,
  machineLoad,
  median,
  openTimerScript,
  sleep,
  clickTreeRow,
} from "./window.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const KEYS = 10;
// Each opening is of a copy not opened before, so the file is read from the disk.
const OPENS = 3;
// Keys at a typing pace, and keys after pauses long enough for the note to be saved in between.
const PACES: [string, number][] = [
  ["typing", 60],
  ["after pauses", 400],
];
const NOTES: [string, number][] = (
  [
    ["5 KB", 5 * 1024],
    ["1 MB", 1024 * 1024],
    ["10 MB", 10 * 1024 * 1024],
  ] as [string, number][]
).filter(
  ([name]) =>
    !process.env.BENCH_ONLY || process.env.BENCH_ONLY.split(",").includes(name),
);
// A bare text area takes seconds a key at 10 MB (and as long to open): it is left out there.
const ANCHOR_UP_TO = 1024 * 1024;
const KEY_RATIO = 1.5;
const KEY_CEILING_MS = 100;
const OPEN_TARGETS: Record<string, number> = { "1 MB": 300, "10 MB": 2000 };
const ON_DISK_TARGET_MS = 1000;

const fileOf = (name: string, copy: number) =>
  `Text ${name.replace(" ", "")} ${copy}.md`;
const rowOf = (name: string, copy: number) =>
  fileOf(name, copy).replace(/\.md$/, "");

const TEXTS = Object.fromEntries(
  NOTES.map(([name, bytes]) => [name, noteOfSize(bytes)]),
);

const desktop = sharedApp({
  vault: Object.fromEntries(
    NOTES.flatMap(([name]) =>
      Array.from({ length: OPENS + 1 }, (_, copy) => [
        fileOf(name, copy),
        TEXTS[name],
      ]),
    ),
  ),
});

const VIEW = '[data-testid="text-view"]';
const CONTENT = `${VIEW} .cm-content`;
const ANCHOR = "textarea[data-bench-anchor]";

/** Page script: the shown view's CodeMirror editor (the view draws only the lines in sight). */
const EDITOR = `document.querySelector(${JSON.stringify(CONTENT)}).cmTile.root.view`;

const removeAnchor = (app: DesktopApp) =>
  app.run(`document.querySelector(arguments[0])?.remove();`, ANCHOR);

/**
 * Lays the bare text area over the view, holding the view's text, in the look
 * of a plain text field; answers the time it took to build and paint.
 */
async function addAnchor(app: DesktopApp): Promise<number> {
  return app.run<number>(
    `
    document.querySelector(arguments[1])?.remove();
    const text = ${EDITOR}.state.doc.toString();
    const box = document.querySelector(arguments[0]).getBoundingClientRect();
    const t0 = performance.now();
    const anchor = document.createElement("textarea");
    anchor.dataset.benchAnchor = "1";
    anchor.value = text;
    Object.assign(anchor.style, {
      position: "fixed", left: box.left + "px", top: box.top + "px", width: box.width + "px", height: box.height + "px",
      zIndex: "1000", font: "14px monospace", lineHeight: "1.7", padding: "20px 32px", boxSizing: "border-box",
      background: "#222", color: "#ddd", border: "0",
    });
    document.body.appendChild(anchor);
    return await new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0)));`,
    VIEW,
    ANCHOR,
  );
}

/**
 * Puts the caret at the start of the middle line of the view (or the anchor)
 * and times every key from its keydown to the first frame after the text shown changed.
 */
async function armKeyTimer(app: DesktopApp, anchor: boolean): Promise<void> {
  await app.run(
    `
    const anchor = arguments[0] ? document.querySelector(arguments[1]) : null;
    const content = document.querySelector(arguments[2]);
    const area = anchor ?? content;
    if (anchor) {
      const middle = anchor.value.indexOf("\\n", Math.floor(anchor.value.length / 2)) + 1;
      anchor.focus();
      anchor.setSelectionRange(middle, middle);
    } else {
      const view = ${EDITOR};
      const middle = view.state.doc.lineAt(Math.floor(view.state.doc.length / 2)).from;
      view.focus();
      view.dispatch({ selection: { anchor: middle }, scrollIntoView: true });
    }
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
    if (anchor) anchor.addEventListener("input", shown);
    else new MutationObserver(shown).observe(content, { childList: true, subtree: true, characterData: true });`,
    anchor,
    ANCHOR,
    CONTENT,
  );
  // The scroll to the caret settles before the first key.
  await sleep(300);
}

/** Keys typed `gapMs` apart as X key events; answers their times and when the last one went. */
async function keyTimes(
  app: DesktopApp,
  anchor: boolean,
  gapMs: number,
): Promise<{ times: number[]; lastKeyAt: number }> {
  await armKeyTimer(app, anchor);
  let lastKeyAt = 0;
  for (let k = 0; k < KEYS; k += 1) {
    await app.keys("a", 0);
    lastKeyAt = Date.now();
    await sleep(gapMs + (k % 3) * 10);
  }
  // Every key is shown before the next step: one still on its way would land in the next area.
  await waitUntil(
    () => app.run<boolean>(`return window.keyTimes.length >= ${KEYS};`),
    "every key shown",
    60_000,
  );
  return {
    times: await app.run<number[]>("return window.keyTimes;"),
    lastKeyAt,
  };
}

/** Opens the note from the tree; answers the time from the click to the first frame showing its lines. */
async function open(app: DesktopApp, row: string): Promise<number> {
  await removeAnchor(app);
  await app.run(openTimerScript(CONTENT, ".cm-line"));
  await clickTreeRow(app, row);
  return waitUntil(
    () => app.run<number | null>("return window.benchShown ?? null;"),
    `${row} in the text view`,
    60_000,
  );
}

/** Waits until the file holds `bytes` bytes; answers how long after `since` (ms since the epoch) it did. */
async function onDiskAfter(
  app: DesktopApp,
  file: string,
  bytes: number,
  since: number,
): Promise<number> {
  const path = app.home.vaultPath(file);
  await waitUntil(
    () => statSync(path).size === bytes,
    `${file} on disk`,
    60_000,
  ).catch((err) => {
    throw new Error(
      `${err.message}: ${statSync(path).size} bytes, not ${bytes}`,
    );
  });
  return Date.now() - since;
}

it(
  "prints the plain text view's keys, opening and saving beside a bare text area's",
  { timeout: 3_600_000 },
  async () => {
    const { app } = desktop;
    await app.session.command("POST", "/timeouts", { script: 600_000 });
    console.log(
      `text view bench, desktop window, X keys, ${ROUNDS} interleaved rounds of ${KEYS} keys, ${OPENS} openings; ${machineLoad()}`,
    );
    console.log(
      `targets: keys at 1 MB and 10 MB within ${KEY_RATIO}x the 5 KB figure, never over ${KEY_CEILING_MS} ms; opening 1 MB < ${OPEN_TARGETS["1 MB"]} ms, 10 MB < ${OPEN_TARGETS["10 MB"]} ms; 10 MB on disk < ${ON_DISK_TARGET_MS} ms after the last key`,
    );
    // The small note opens in the rich editor: switched to the text view once
    // (the tab keeps the mode), which also loads the view's code.
    await clickTreeRow(app, rowOf("5 KB", 0));
    await app.find('[data-testid="editor-area"] .ProseMirror');
    await app.press(Key.Control, ".");
    await app.find(CONTENT);
    // Keys the page compiles its code for, not timed (they count for the file's size).
    for (let round = 0; round < 2; round += 1) await keyTimes(app, false, 60);
    const warmUpKeys = 2 * KEYS;

    const keyFigures: Record<string, Record<string, number[]>> = {};
    for (const [name, bytes] of NOTES) {
      const withAnchor = bytes <= ANCHOR_UP_TO;
      let row = rowOf(name, 0);
      if (name !== "5 KB") {
        const opens: number[] = [];
        const anchorOpens: number[] = [];
        const frames: number[] = [];
        await open(app, row);
        for (let copy = 1; copy <= OPENS; copy += 1) {
          row = rowOf(name, copy);
          opens.push(await open(app, row));
          frames.push(
            await app.run<number>("return window.benchLongestFrame;"),
          );
          if (withAnchor) anchorOpens.push(await addAnchor(app));
        }
        console.log(
          `${name.padEnd(6)} opening: text view ${figure(opens)} (target < ${OPEN_TARGETS[name]} ms), longest frame meanwhile ${figure(frames)}${withAnchor ? `;   bare textarea ${figure(anchorOpens)}` : ""}`,
        );
      }
      keyFigures[name] = {};
      let typed = name === "5 KB" ? warmUpKeys : 0;
      for (const [pace, gap] of PACES) {
        const view: number[] = [];
        const anchor: number[] = [];
        for (let round = 0; round < ROUNDS; round += 1) {
          await removeAnchor(app);
          view.push(...(await keyTimes(app, false, gap)).times);
          typed += KEYS;
          if (withAnchor) {
            await addAnchor(app);
            anchor.push(...(await keyTimes(app, true, gap)).times);
          }
        }
        keyFigures[name][pace] = view;
        console.log(
          `${name.padEnd(6)} keys ${pace.padEnd(12)} text view ${figure(view)}${withAnchor ? `;   bare textarea ${figure(anchor)}` : ""}`,
        );
      }
      await removeAnchor(app);
      // Keys at a typing pace, then the time from the last one until the file holds them all.
      const file = fileOf(name, name === "5 KB" ? 0 : OPENS);
      const length = () => TEXTS[name].length + typed;
      await onDiskAfter(app, file, length(), Date.now());
      const saved: number[] = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        const { lastKeyAt } = await keyTimes(app, false, 60);
        typed += KEYS;
        saved.push(await onDiskAfter(app, file, length(), lastKeyAt));
      }
      console.log(
        `${name.padEnd(6)} on disk after the last key ${figure(saved)}${name === "10 MB" ? ` (target < ${ON_DISK_TARGET_MS} ms)` : ""}`,
      );
    }
    for (const [pace] of PACES) {
      const base = median(keyFigures["5 KB"][pace]);
      for (const name of ["1 MB", "10 MB"]) {
        const xs = keyFigures[name][pace];
        console.log(
          `keys ${pace}: ${name} median ${median(xs).toFixed(1)} ms = ${(median(xs) / base).toFixed(2)}x the 5 KB ${base.toFixed(1)} ms (target ${KEY_RATIO}x), max ${Math.max(...xs).toFixed(1)} ms (target < ${KEY_CEILING_MS} ms)`,
        );
      }
    }
    console.log(`after the run: ${machineLoad()}`);
  },
);
