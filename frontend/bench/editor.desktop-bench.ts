// The rich editor in the desktop window (WebKitGTK, real back-end), beside its
// floors from the same run and window: stock Milkdown of the same versions and
// presets, and a bare contenteditable holding the note as cmark-gfm renders it.
// Every figure is a median (with the longest beside it) of runs interleaved with
// the floors', and the machine's load is printed before and after each part.
//
// - The ladder (5 KB to 1 MB): from a click in the tree to the first painted
//   frame of the editor ("first screen") and to the first frame with the whole
//   note in ("whole"), the longest the page went without drawing a frame
//   meanwhile, and where the page's time went (the editor's own record of the
//   open: see src/editor/openTimes.ts); keys typed as X key events at a typing
//   pace and after pauses, each from its keydown to the frame that shows it; and
//   the keys typed while the note becomes whole. The largest rung that meets
//   the aims is the largest note the tabs open in the rich editor.
// - A switch between two open notes, from the click on the tab to the first
//   painted frame of its editor, beside a bare toggle of two contenteditables
//   holding the same notes.
// - The first note opened after the application starts, beside later ones, over
//   fresh starts of the application.
//
// Usage (from frontend/, after `npm run build` and building the application):
//   xvfb-run -a -s '-screen 0 1280x800x24' npx vitest run --config bench/vitest.desktop-bench.config.ts bench/editor.desktop-bench.ts
// BENCH_ONLY=ladder,switch,launch picks parts; BENCH_NOTES="5 KB,256 KB" the rungs;
// BENCH_RUNS the runs per figure (3).

import { it } from "vitest";
import { DesktopApp, TREE_ROW, ipcTool, waitUntil } from "../e2e/desktop/app";
import {
  FLOOR_EDITABLE,
  INSTALL_SCRIPT,
  MOUNT_BARE,
  MOUNT_BARE_PAIR,
  MOUNT_STOCK,
  REMOVE_FLOOR,
  TOGGLE_BARE_PAIR,
  stockMilkdownBundle,
} from "./floors.mjs";
import { codeBlocksNote, keyTimerScript, noteUpTo } from "./notes.mjs";
import {
  clickTreeRow,
  figure,
  machineLoad,
  median,
  openTimerScript,
  pageThreadMs,
  sleep,
  webProcessOf,
} from "./window.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const KEYS = 15;
const FIRST_SCREEN_AIM_MS = 150;
const KEY_MEDIAN_AIM_MS = 50;
const KEY_MAX_AIM_MS = 100;
const FRAME_AIM_MS = 100;
const SWITCH_RATIO = 1.3;
const LAUNCH_RATIO = 1.3;
const LAUNCHES = 3;
const KIB = 1024;
const LARGEST = 1024 * KIB;

/** The time the whole note may take: a second up to 256 KB, then up to 3 s at 1 MB. */
const wholeAimMs = (bytes: number) =>
  bytes <= 256 * KIB
    ? 1000
    : 1000 + ((bytes - 256 * KIB) / (LARGEST - 256 * KIB)) * 2000;

const LADDER: [string, string][] = [
  ["5 KB", noteUpTo(5 * KIB)],
  ["32 KB", noteUpTo(32 * KIB)],
  ["128 KB", noteUpTo(128 * KIB)],
  ["256 KB", noteUpTo(256 * KIB)],
  ["512 KB", noteUpTo(512 * KIB)],
  ["1 MB", noteUpTo(LARGEST)],
];
/** Notes opened beside the ladder, which set no limit. */
const OTHERS: [string, string][] = [["200 code blocks", codeBlocksNote(200)]];
const PACES: [string, number][] = [
  ["at a typing pace", 60],
  ["after 600 ms pauses", 600],
];
const SWITCH_BYTES = 30 * KIB;
const SWITCHES = 12;

const rungFile = (i: number) => `Rung ${i}.md`;
const otherFile = (i: number) => `Other ${i}.md`;
const switchFile = (i: number) => `Tab ${i}.md`;
const launchFile = (i: number) => `Launch ${i}.md`;
/** Different texts of one size. */
const variant = (text: string, i: number) =>
  `# Note ${i}\n\n${text.replaceAll("Section", `Part ${i}.`)}`;
const switchNote = (i: number) => variant(noteUpTo(SWITCH_BYTES), i);
const launchNote = (i: number) => variant(noteUpTo(SWITCH_BYTES), i);

const notes = process.env.BENCH_NOTES?.split(",");
const parts = process.env.BENCH_ONLY?.split(",") ?? [
  "ladder",
  "switch",
  "launch",
];

const vault = {
  ...Object.fromEntries(LADDER.map(([, text], i) => [rungFile(i), text])),
  ...Object.fromEntries(OTHERS.map(([, text], i) => [otherFile(i), text])),
  ...Object.fromEntries([0, 1].map((i) => [switchFile(i), switchNote(i)])),
};

type App = DesktopApp;

const EDITOR = '[data-testid="editor-area"] .ProseMirror';
const BUSY = '[data-testid="milkdown-editor"][aria-busy]';
const UNDRAWN = '[data-testid="milkdown-editor"] [data-undrawn]';

/** The note as the back-end renders it with cmark-gfm, for the bare floor. */
async function renderedByBackEnd(app: App, text: string): Promise<string> {
  const [answer] = (await ipcTool(app.home, [
    { cmd: "publish_md_to_html", args: { md: text } },
  ])) as { ok?: string; err?: string }[];
  if (typeof answer.ok !== "string")
    throw new Error(`cmark-gfm rendering failed: ${answer.err}`);
  return answer.ok;
}

interface Opening {
  /** To the first painted frame of the editor. */
  open: number;
  /** To the first painted frame with the whole note in. */
  whole: number;
  /** To the first painted frame with every block of the note drawn. */
  drawn: number;
  /** The longest the page went without a frame, from the click to the last block drawn. */
  longestFrame: number;
  /** The editor's record of the page's time, by stage. */
  stages: Record<string, number>;
  /** The CPU time of the page's thread from before the click to the whole note. */
  cpu: number;
}

/**
 * Arms a timer from the next click to the first frame of a new editor, then to
 * the first with the whole note in, then to the first with every block drawn.
 */
async function armOpenTimer(app: App): Promise<void> {
  const present = (selector: string) =>
    `document.querySelector(${JSON.stringify(selector)})`;
  await app.run(`
    window.benchWhole = undefined;
    ${openTimerScript(EDITOR, "*", `!${present(BUSY)} && !${present(UNDRAWN)}`)};
    document.addEventListener("click", () => {
      const started = performance.now();
      const whole = () => {
        if (window.benchShown === undefined || ${present(BUSY)}) return setTimeout(whole, 5);
        requestAnimationFrame(() => setTimeout(() => (window.benchWhole = performance.now() - started), 0));
      };
      whole();
    }, { capture: true, once: true });`);
}

async function openedIn(app: App, cpuFrom: number): Promise<Opening> {
  const opening = await waitUntil(
    () =>
      app.run<Omit<Opening, "cpu"> | null>(`
        if (window.benchWhole === undefined || window.benchSettled === undefined) return null;
        const stages = {};
        for (const e of performance.getEntriesByType("measure"))
          if (e.name.startsWith("editor ")) stages[e.name.slice(7)] = e.duration;
        return { open: window.benchShown, whole: window.benchWhole, drawn: window.benchSettled, longestFrame: window.benchLongestFrame, stages };`),
    "the note to open",
    120_000,
  );
  return { ...opening, cpu: pageThread(app) - cpuFrom };
}

const webProcesses = new Map<App, number>();

/** The CPU time the page's thread of `app` has used so far, in ms. */
function pageThread(app: App): number {
  let pid = webProcesses.get(app);
  if (pid === undefined) {
    pid = webProcessOf(app.pid);
    webProcesses.set(app, pid);
  }
  return pageThreadMs(pid);
}

/** Runs a floor's page script, answering its time and the CPU time of the page's thread it took. */
async function floorRun(
  app: App,
  script: string,
  ...args: string[]
): Promise<{ ms: number; cpu: number }> {
  const from = pageThread(app);
  const ms = await app.run<number>(script, ...args);
  return { ms, cpu: pageThread(app) - from };
}

const rowText = (file: string) => file.replace(/\.md$/, "");

/** Closes the note's tab when one is open: an open tab keeps its editor, and the next opening would build none. */
async function closeTab(app: App, file: string): Promise<void> {
  const tab = `.tab-item[title="${file}"]`;
  await app.run(
    "document.querySelector(arguments[0])?.click();",
    `${tab} .tab-item-close`,
  );
  await app.waitForGone(tab);
}

const NEW_EDITOR = `[...document.querySelectorAll('${EDITOR}')].some((e) => !window.benchOld.has(e))`;

/** Notes that opened in the plain text view and were switched to the rich editor. */
const toggled = new Set<string>();

/**
 * Opens a note from the tree in the rich editor, built anew (switched to it
 * when it opens as text, timed from that switch), armed to time it; answers
 * once the editor has come.
 */
async function showNote(app: App, file: string): Promise<number> {
  await closeTab(app, file);
  await armOpenTimer(app);
  let cpuFrom = pageThread(app);
  await clickTreeRow(app, rowText(file));
  const shown = await waitUntil(
    () =>
      app.run<string | null>(`
        if (document.querySelector('[data-testid="text-view"]')) return "text";
        return ${NEW_EDITOR} ? "rich" : null;`),
    "the note to show",
    120_000,
  );
  if (shown === "rich") return cpuFrom;
  toggled.add(file);
  await app.click('[data-testid="mode-switch"]');
  await armOpenTimer(app);
  cpuFrom = pageThread(app);
  await app.click(".menu-item", { text: "MD" });
  await waitUntil(
    () => app.run<boolean>(`return ${NEW_EDITOR};`),
    "the note's editor",
    120_000,
  );
  return cpuFrom;
}

/** Opens a note in the rich editor, built anew; answers how long it took. */
async function openNote(app: App, file: string): Promise<Opening> {
  return openedIn(app, await showNote(app, file));
}

/** Keys typed `gapMs` apart into the element `selector` names, each timed to the frame that shows it. */
async function keyTimes(
  app: App,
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

/** Keys typed at a typing pace from the editor's first frame on, until the whole note is in (at most `KEYS`). */
async function keysWhileBecomingWhole(
  app: App,
  file: string,
): Promise<number[]> {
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
    await sleep(60);
  }
  await waitUntil(
    () =>
      app.run<boolean>(
        `return !document.querySelector(arguments[0]) && window.keyTimes.length >= ${typed};`,
        BUSY,
      ),
    "the whole note",
    120_000,
  );
  return app.run<number[]>("return window.keyTimes;");
}

const ratio = (ours: number[], floor: number[]) =>
  floor.length ? `${(median(ours) / median(floor)).toFixed(2)}x` : "—";

/** Median of each stage of the editor's record over some openings. */
function stagesOf(openings: Opening[]): string {
  const names = [...new Set(openings.flatMap((o) => Object.keys(o.stages)))];
  const order = [
    "text",
    "parse",
    "parse wait",
    "worker parse",
    "receive",
    "transform",
    "build",
    "setup",
    "draw",
    "highlight",
  ];
  names.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return names
    .filter((n) => n !== "open")
    .map(
      (n) => `${n} ${median(openings.map((o) => o.stages[n] ?? 0)).toFixed(0)}`,
    )
    .join(", ");
}

interface Rung {
  name: string;
  bytes: number;
  ours: Opening[];
  keys: number[];
  pauses: number[];
  toggled: boolean;
}

/** Whether a rung meets the aims that decide the largest note the rich editor opens. */
function meetsAims(r: Rung): boolean {
  return (
    !r.toggled &&
    median(r.ours.map((o) => o.open)) <= FIRST_SCREEN_AIM_MS &&
    median(r.ours.map((o) => o.whole)) <= wholeAimMs(r.bytes) &&
    median(r.keys) <= KEY_MEDIAN_AIM_MS &&
    Math.max(...r.keys) <= KEY_MAX_AIM_MS
  );
}

async function measureNote(
  app: App,
  name: string,
  file: string,
  text: string,
): Promise<Rung> {
  const bytes = Buffer.byteLength(text);
  const html = await renderedByBackEnd(app, text);
  const ours: Opening[] = [];
  const stock: number[] = [];
  const stockCpu: number[] = [];
  const bare: number[] = [];
  // The first round also loads and compiles the code.
  for (let run = 0; run <= RUNS; run += 1) {
    await app.run(REMOVE_FLOOR);
    const opening = await openNote(app, file);
    const stockOpen = await floorRun(app, MOUNT_STOCK, text);
    const bareOpen = await app.run<number>(MOUNT_BARE, html);
    if (run === 0) continue;
    ours.push(opening);
    stock.push(stockOpen.ms);
    stockCpu.push(stockOpen.cpu);
    bare.push(bareOpen);
  }
  await app.run(REMOVE_FLOOR);
  const opens = ours.map((o) => o.open);
  const wholes = ours.map((o) => o.whole);
  const drawn = ours.map((o) => o.drawn);
  const frames = ours.map((o) => o.longestFrame);
  console.log(
    `${name.padEnd(16)} ${String(Math.round(bytes / KIB)).padStart(5)} KiB${toggled.has(file) ? " (opens as text: switched to the rich editor)" : ""}; ${machineLoad()}\n` +
      `  first screen ${figure(opens)} (aim ${FIRST_SCREEN_AIM_MS} ms)\n` +
      `  whole        ${figure(wholes)} (aim ${wholeAimMs(bytes).toFixed(0)} ms), ${ratio(wholes, stock)} stock Milkdown ${figure(stock)}, ${ratio(wholes, bare)} bare contenteditable ${figure(bare)}\n` +
      `  every block drawn ${figure(drawn)}\n` +
      `  frames at most ${median(frames).toFixed(0)} ms apart meanwhile (longest ${Math.max(...frames).toFixed(0)} ms; aim ${FRAME_AIM_MS} ms)\n` +
      `  CPU time of the page's thread, to the last block drawn: ${figure(ours.map((o) => o.cpu))}, ${ratio(
        ours.map((o) => o.cpu),
        stockCpu,
      )} stock Milkdown's ${figure(stockCpu)}\n` +
      `  page's time by stage (ms): ${stagesOf(ours)}`,
  );
  const rung: Rung = {
    name,
    bytes,
    ours,
    keys: [],
    pauses: [],
    toggled: toggled.has(file),
  };
  for (const [pace, gap] of PACES) {
    const keys = {
      ours: [] as number[],
      stock: [] as number[],
      bare: [] as number[],
    };
    await app.run(REMOVE_FLOOR);
    await openNote(app, file);
    keys.ours.push(...(await keyTimes(app, EDITOR, gap)));
    await app.run(MOUNT_STOCK, text);
    keys.stock.push(...(await keyTimes(app, FLOOR_EDITABLE, gap)));
    await app.run(MOUNT_BARE, html);
    keys.bare.push(...(await keyTimes(app, FLOOR_EDITABLE, gap)));
    await app.run(REMOVE_FLOOR);
    if (gap === PACES[0][1]) rung.keys = keys.ours;
    else rung.pauses = keys.ours;
    console.log(
      `  keys ${pace.padEnd(20)} ours ${figure(keys.ours)}, ${ratio(keys.ours, keys.stock)} stock Milkdown ${figure(keys.stock)}; bare contenteditable ${figure(keys.bare)}`,
    );
  }
  const loading = await keysWhileBecomingWhole(app, file);
  if (loading.length > 0)
    console.log(
      `  keys while it becomes whole: ${figure(loading)} (${loading.length} keys)`,
    );
  return rung;
}

async function ladder(app: App): Promise<void> {
  console.log(
    `the ladder: median of ${RUNS} openings interleaved with the floors', ${KEYS} X keys a pace`,
  );
  let limit = 0;
  let climbing = true;
  for (let i = 0; i < LADDER.length; i += 1) {
    const [name, text] = LADDER[i];
    if (notes && !notes.includes(name)) continue;
    const rung = await measureNote(app, name, rungFile(i), text);
    climbing &&= meetsAims(rung);
    if (climbing) limit = rung.bytes;
  }
  for (let i = 0; i < OTHERS.length; i += 1) {
    const [name, text] = OTHERS[i];
    if (notes && !notes.includes(name)) continue;
    await measureNote(app, name, otherFile(i), text);
  }
  if (!notes)
    console.log(
      `largest note meeting the aims (first screen, whole, keys): ${Math.floor(limit / KIB)} KiB (at most ${LARGEST / KIB} KiB)`,
    );
}

async function tabSwitch(app: App): Promise<void> {
  const texts = [switchNote(0), switchNote(1)];
  const html = await Promise.all(texts.map((t) => renderedByBackEnd(app, t)));
  for (const i of [0, 1]) await openNote(app, switchFile(i));
  const ours: number[] = [];
  const bare: number[] = [];
  await app.run(MOUNT_BARE_PAIR, html[0], html[1]);
  await app.run(REMOVE_FLOOR);
  for (let s = 0; s <= SWITCHES; s += 1) {
    const i = s % 2;
    await armOpenTimer(app);
    await app.click(".tab-item", { text: `Tab ${i}` });
    const { open } = await openedIn(app, pageThread(app));
    await app.run(MOUNT_BARE_PAIR, html[0], html[1]);
    const toggled = await app.run<number>(TOGGLE_BARE_PAIR);
    await app.run(REMOVE_FLOOR);
    // The first switch also loads what a first switch needs.
    if (s === 0) continue;
    ours.push(open);
    bare.push(toggled);
  }
  console.log(
    `tab switch between two open notes of ${SWITCH_BYTES / KIB} KiB: ${figure(ours)}, ${ratio(ours, bare)} a bare toggle of two contenteditables ${figure(bare)} (aim ${SWITCH_RATIO}x); ${machineLoad()}`,
  );
}

/** A fresh start of the application: the first note opened, then two later ones of the same size. */
async function launch(): Promise<{ first: Opening; later: Opening[] }> {
  const app = await DesktopApp.start({
    vault: Object.fromEntries(
      [0, 1, 2].map((i) => [launchFile(i), launchNote(i)]),
    ),
  });
  try {
    await app.find(TREE_ROW, { text: rowText(launchFile(2)) });
    // A person clicks a note a moment after the window shows it.
    await sleep(1000);
    const first = await openNote(app, launchFile(0));
    const later = [];
    for (const i of [1, 2]) later.push(await openNote(app, launchFile(i)));
    return { first, later };
  } finally {
    await app.stop();
  }
}

async function launches(): Promise<void> {
  const first: Opening[] = [];
  const later: Opening[] = [];
  for (let n = 0; n < LAUNCHES; n += 1) {
    const run = await launch();
    first.push(run.first);
    later.push(...run.later);
  }
  const show = (os: Opening[]) =>
    `first screen ${figure(os.map((o) => o.open))}, whole ${figure(os.map((o) => o.whole))}`;
  console.log(
    `the first note after a start (${LAUNCHES} starts, clicked a second after the tree shows), ${SWITCH_BYTES / KIB} KiB: ${show(first)}\n` +
      `  later notes: ${show(later)}; first whole ${ratio(
        first.map((o) => o.whole),
        later.map((o) => o.whole),
      )} a later one (aim ${LAUNCH_RATIO}x); ${machineLoad()}\n` +
      `  page's time by stage (ms), first: ${stagesOf(first)}; later: ${stagesOf(later)}`,
  );
}

it(
  "prints the rich editor's figures in the desktop window beside its floors",
  { timeout: 4 * 3_600_000 },
  async () => {
    console.log(`editor bench, desktop window; ${machineLoad()}`);
    if (parts.includes("ladder") || parts.includes("switch")) {
      const app = await DesktopApp.start({ vault });
      try {
        // A floor built for a long note on a busy machine takes longer than WebDriver's half a minute.
        await app.session.command("POST", "/timeouts", { script: 1_200_000 });
        await app.run(INSTALL_SCRIPT, await stockMilkdownBundle());
        if (parts.includes("ladder")) await ladder(app);
        if (parts.includes("switch")) await tabSwitch(app);
      } finally {
        await app.stop();
      }
    }
    if (parts.includes("launch")) await launches();
    console.log(`after the run: ${machineLoad()}`);
  },
);
