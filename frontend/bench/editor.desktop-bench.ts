// The rich editor in the desktop window (WebKitGTK, real back-end), beside its
// floors from the same run and window: stock Milkdown of the same versions and
// presets, and a bare contenteditable holding the note as cmark-gfm renders it.
//
// - Opening: from a click in the tree to the first painted frame of the editor
//   ("open"), and to the first frame with every piece of a long note in
//   ("whole"); the floors from building them to their first painted frame.
// - Keys, typed as X key events at a typing pace, 200 ms and 500 ms apart, each
//   from its keydown to the frame that shows it; and the keys typed while a long
//   note's pieces come in.
// - The largest note the rich editor opens whole within a second: the notes
//   above it open in the plain text view.
// - A switch among 10 open notes, from the click on the tab to the first painted
//   frame of its editor, beside building stock Milkdown for the same note.
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts bench/editor.desktop-bench.ts
// BENCH_ONLY=opening,ladder,switch picks parts; BENCH_NOTES="5 KB,64 KB" the notes opened.

import { it } from "vitest";
import {
  ipcTool,
  sharedApp,
  waitUntil,
  type DesktopApp,
} from "../e2e/desktop/app";
import {
  FLOOR_EDITABLE,
  INSTALL_SCRIPT,
  MOUNT_BARE,
  MOUNT_STOCK,
  REMOVE_FLOOR,
  stockMilkdownBundle,
} from "./floors.mjs";
import { codeBlocksNote, keyTimerScript, noteOfSize } from "./notes.mjs";
import {
  figure,
  machineLoad,
  median,
  openTimerScript,
  sleep,
  clickTreeRow,
} from "./window.mjs";

const RUNS = 3;
const KEYS = 15;
const KEY_RATIO = 1.3;
const SWITCH_RATIO = 1.3;
const LIMIT_OPEN_MS = 1000;

const NOTES: [string, string][] = [
  ["5 KB", noteOfSize(5 * 1024)],
  ["30 KB", noteOfSize(30 * 1024)],
  ["64 KB", noteOfSize(64 * 1024)],
  ["200 KB", noteOfSize(200 * 1024)],
  ["200 code blocks", codeBlocksNote(200)],
];
const PACES: [string, number][] = [
  ["typing", 60],
  ["200 ms apart", 200],
  ["500 ms apart", 500],
];
// The sizes tried for the largest note the rich editor opens whole within a second.
const LADDER_KIB = [16, 32, 48, 64, 96, 128, 160, 192, 224, 256];
// The notes switched among: different texts of one size.
const SWITCHED = 10;
const SWITCH_KIB = 20;
const SWITCHES = 20;

const fileOf = (i: number) => `Bench ${i}.md`;
const ladderFile = (kib: number) => `Ladder ${kib}.md`;
const switchFile = (i: number) => `Tab ${i}.md`;
const switchNote = (i: number) =>
  `# Tab ${i}\n\n${noteOfSize(SWITCH_KIB * 1024).replaceAll("Section", `Part ${i}.`)}`;

const notes = process.env.BENCH_NOTES?.split(",");
const parts = process.env.BENCH_ONLY?.split(",") ?? [
  "opening",
  "ladder",
  "switch",
];

const desktop = sharedApp({
  vault: {
    ...Object.fromEntries(NOTES.map(([, text], i) => [fileOf(i), text])),
    ...Object.fromEntries(
      LADDER_KIB.map((kib) => [ladderFile(kib), noteOfSize(kib * 1024)]),
    ),
    ...Object.fromEntries(
      Array.from({ length: SWITCHED }, (_, i) => [
        switchFile(i),
        switchNote(i),
      ]),
    ),
  },
});

const EDITOR = '[data-testid="editor-area"] .ProseMirror';
const BUSY = '[data-testid="milkdown-editor"][aria-busy]';

/** Arms a timer from the next click to the first frame of a new editor, then to the first with the whole note in. */
/** The note as the back-end renders it with cmark-gfm, for the bare floor. */
async function renderedByBackEnd(
  app: DesktopApp,
  text: string,
): Promise<string> {
  const [answer] = (await ipcTool(app.home, [
    { cmd: "publish_md_to_html", args: { md: text } },
  ])) as { ok?: string; err?: string }[];
  if (typeof answer.ok !== "string")
    throw new Error(`cmark-gfm rendering failed: ${answer.err}`);
  return answer.ok;
}

async function armOpenTimer(app: DesktopApp): Promise<void> {
  await app.run(`
    window.benchWhole = undefined;
    ${openTimerScript(EDITOR, "*")};
    const started = performance.now();
    const whole = () => {
      if (window.benchShown === undefined || document.querySelector(${JSON.stringify(BUSY)})) return setTimeout(whole, 5);
      requestAnimationFrame(() => setTimeout(() => (window.benchWhole = performance.now() - started), 0));
    };
    document.addEventListener("click", () => whole(), { capture: true, once: true });`);
}

async function openedIn(
  app: DesktopApp,
): Promise<{ open: number; whole: number }> {
  return waitUntil(
    () =>
      app.run<{ open: number; whole: number } | null>(
        "return window.benchWhole === undefined ? null : { open: window.benchShown, whole: window.benchWhole };",
      ),
    "the note to open",
    60_000,
  );
}

const rowText = (file: string) => file.replace(/\.md$/, "");

/** Closes the note's tab when one is open: an open tab keeps its editor, and the next opening would build none. */
async function closeTab(app: DesktopApp, file: string): Promise<void> {
  const tab = `.tab-item[title="${file}"]`;
  await app.run(
    "document.querySelector(arguments[0])?.click();",
    `${tab} .tab-item-close`,
  );
  await app.waitForGone(tab);
}

const NEW_EDITOR = `[...document.querySelectorAll('${EDITOR}')].some((e) => !window.benchOld.has(e))`;

/**
 * Opens a note from the tree in the rich editor (switched to it when it opens
 * as text), built anew; answers once the editor has come, armed to time it.
 */
async function showNote(app: DesktopApp, file: string): Promise<void> {
  const active = await app.run<string>(
    "return document.querySelector('.tab-item-active')?.getAttribute('title') ?? '';",
  );
  // A click on the note already shown builds nothing: show another one first.
  if (active.includes(file))
    await openNote(app, file === fileOf(0) ? fileOf(1) : fileOf(0));
  await closeTab(app, file);
  await armOpenTimer(app);
  await clickTreeRow(app, rowText(file));
  const shown = await waitUntil(
    () =>
      app.run<string | null>(`
        if (document.querySelector('[data-testid="text-view"]')) return "text";
        return ${NEW_EDITOR} ? "rich" : null;`),
    "the note to show",
    60_000,
  );
  if (shown === "text") {
    await app.click('[data-testid="mode-switch"]');
    await armOpenTimer(app);
    await app.click(".menu-item", { text: "MD" });
    await waitUntil(
      () => app.run<boolean>(`return ${NEW_EDITOR};`),
      "the note's editor",
      60_000,
    );
  }
}

/** Opens a note in the rich editor, built anew; answers how long it took to show and to hold the whole note. */
async function openNote(
  app: DesktopApp,
  file: string,
): Promise<{ open: number; whole: number }> {
  await showNote(app, file);
  return openedIn(app);
}

/** Keys typed `gapMs` apart into the element `selector` names, each timed to the frame that shows it. */
async function keyTimes(
  app: DesktopApp,
  selector: string,
  gapMs: number,
): Promise<number[]> {
  await app.run(keyTimerScript(selector));
  await sleep(300);
  for (let k = 0; k < KEYS; k += 1) {
    await app.keys("a", 0);
    await sleep(gapMs + (k % 3) * 10);
  }
  await waitUntil(
    () => app.run<boolean>(`return window.keyTimes.length >= ${KEYS};`),
    "every key shown",
    60_000,
  );
  return app.run<number[]>("return window.keyTimes;");
}

/** Keys typed from the editor's first frame on, until the whole note is in (at most `KEYS`). */
async function keysWhileLoading(
  app: DesktopApp,
  file: string,
): Promise<number[]> {
  await openNote(app, fileOf(0));
  await showNote(app, file);
  await app.run(keyTimerScript(EDITOR));
  let typed = 0;
  while (
    typed < KEYS &&
    (await app.run<boolean>(
      `return !!document.querySelector(arguments[0]);`,
      BUSY,
    ))
  ) {
    await app.keys("a", 0);
    typed += 1;
    await sleep(30);
  }
  await waitUntil(
    () =>
      app.run<boolean>(
        `return !document.querySelector(arguments[0]) && window.keyTimes.length >= ${typed};`,
        BUSY,
      ),
    "the whole note",
    60_000,
  );
  return app.run<number[]>("return window.keyTimes;");
}

const ratio = (ours: number[], floor: number[]) =>
  `${(median(ours) / median(floor)).toFixed(2)}x`;

async function opening(app: DesktopApp): Promise<void> {
  console.log(
    `opening and keys, median of ${RUNS} interleaved openings and ${KEYS} X keys a pace; targets: keys within ${KEY_RATIO}x stock Milkdown, opening at or under it`,
  );
  for (let i = 0; i < NOTES.length; i += 1) {
    const [name, text] = NOTES[i];
    if (notes && !notes.includes(name)) continue;
    const html = await renderedByBackEnd(app, text);
    const ours = { open: [] as number[], whole: [] as number[] };
    const stock: number[] = [];
    const bare: number[] = [];
    for (let run = 0; run <= RUNS; run += 1) {
      await app.run(REMOVE_FLOOR);
      const { open, whole } = await openNote(app, fileOf(i));
      const stockOpen = await app.run<number>(MOUNT_STOCK, text);
      const bareOpen = await app.run<number>(MOUNT_BARE, html);
      // The first round also loads and compiles the code.
      if (run === 0) continue;
      ours.open.push(open);
      ours.whole.push(whole);
      stock.push(stockOpen);
      bare.push(bareOpen);
    }
    await app.run(REMOVE_FLOOR);
    console.log(
      `${name.padEnd(16)} ${String(Math.round(text.length / 1024)).padStart(4)} KiB open: ours ${figure(ours.open)} (whole ${figure(ours.whole)}), ${ratio(ours.open, stock)} stock Milkdown ${figure(stock)}; bare contenteditable ${figure(bare)}`,
    );
    for (const [pace, gap] of PACES) {
      const keys = {
        ours: [] as number[],
        stock: [] as number[],
        bare: [] as number[],
      };
      for (let round = 0; round < RUNS; round += 1) {
        await app.run(REMOVE_FLOOR);
        keys.ours.push(...(await keyTimes(app, EDITOR, gap)));
        await app.run(MOUNT_STOCK, text);
        keys.stock.push(...(await keyTimes(app, FLOOR_EDITABLE, gap)));
        await app.run(MOUNT_BARE, html);
        keys.bare.push(...(await keyTimes(app, FLOOR_EDITABLE, gap)));
      }
      await app.run(REMOVE_FLOOR);
      console.log(
        `${"".padEnd(22)}keys ${pace.padEnd(12)} ours ${figure(keys.ours)}, ${ratio(keys.ours, keys.stock)} stock Milkdown ${figure(keys.stock)}; bare contenteditable ${figure(keys.bare)}`,
      );
    }
    const loading = await keysWhileLoading(app, fileOf(i));
    if (loading.length > 0)
      console.log(
        `${"".padEnd(22)}keys while the pieces come in: ${figure(loading)} (${loading.length} keys)`,
      );
  }
}

async function ladder(app: DesktopApp): Promise<void> {
  let limit = 0;
  for (const kib of LADDER_KIB) {
    const opens: number[] = [];
    const wholes: number[] = [];
    for (let run = 0; run < RUNS; run += 1) {
      const { open, whole } = await openNote(app, ladderFile(kib));
      opens.push(open);
      wholes.push(whole);
      await openNote(app, fileOf(0));
    }
    await openNote(app, ladderFile(kib));
    const keys = await keyTimes(app, EDITOR, 200);
    console.log(
      `ladder ${String(kib).padStart(3)} KiB: open ${figure(opens)}, whole ${figure(wholes)}; keys 200 ms apart ${figure(keys)}`,
    );
    if (median(wholes) >= LIMIT_OPEN_MS) break;
    limit = kib;
  }
  console.log(
    `largest note the rich editor opens whole within ${LIMIT_OPEN_MS} ms: ${limit} KiB (at most 256 KiB)`,
  );
}

async function tabSwitch(app: DesktopApp): Promise<void> {
  for (let i = 0; i < SWITCHED; i += 1) await openNote(app, switchFile(i));
  const ours: number[] = [];
  const stock: number[] = [];
  for (let s = 0; s <= SWITCHES; s += 1) {
    const i = (s * 3) % SWITCHED;
    await armOpenTimer(app);
    await app.click(".tab-item", { text: `Tab ${i}` });
    const { open } = await openedIn(app);
    const built = await app.run<number>(MOUNT_STOCK, switchNote(i));
    await app.run(REMOVE_FLOOR);
    // The first switch also loads what a first switch needs.
    if (s === 0) continue;
    ours.push(open);
    stock.push(built);
  }
  console.log(
    `tab switch among ${SWITCHED} open notes of ${SWITCH_KIB} KiB: ${figure(ours)}, ${ratio(ours, stock)} building stock Milkdown for the note ${figure(stock)} (target ${SWITCH_RATIO}x)`,
  );
}

it(
  "prints the rich editor's figures in the desktop window beside its floors",
  { timeout: 3_600_000 },
  async () => {
    const { app } = desktop;
    console.log(`editor bench, desktop window; ${machineLoad()}`);
    // A floor built for a long note on a busy machine takes longer than WebDriver's half a minute.
    await app.session.command("POST", "/timeouts", { script: 600_000 });
    await app.run(INSTALL_SCRIPT, await stockMilkdownBundle());
    if (parts.includes("opening")) await opening(app);
    if (parts.includes("ladder")) await ladder(app);
    if (parts.includes("switch")) await tabSwitch(app);
    console.log(`after the run: ${machineLoad()}`);
  },
);
