// The rich editor beside its anchors, like with like: each in a clean page of
// its own in the application's own binary and web view (WebKitGTK), each on an
// X display of its own, fed the same way and timed by the same page scripts.
//
// - Ours: the application's window, a note opened by a click on its row in the
//   tree. Stock Milkdown 7 (core, CommonMark, GitHub's extensions, undo; the
//   versions the application pins) and a bare contenteditable holding the note
//   as the back-end's cmark-gfm renders it: each a page of its own served by the
//   same binary in place of the application (bench/anchors), a note opened by a
//   click on its row in a list. Every page reads the note through the bridge
//   with the same call, "read_file" (the back-end reads the file from disk), and
//   every opening is of a copy that page has not read before.
// - Opening: from the click to the end of the first frame showing the new
//   editor with content ("first screen"), and to the end of the first frame in
//   which it is whole and takes keys: nothing busy (no piece of the note still
//   to come), every block laid out ("every block drawn"). Beside them the CPU time of every
//   thread of the page's web process (workers included), and of the rest of the
//   application (its own process: the back-end that reads the file).
// - Keys: presses of the display's keyboard (XTEST), 20 a series at 8 a second,
//   each from the press to the end of the first frame after the page's document
//   holds its character; 5 series a note, interleaved, each begun once the
//   page's web process is idle (bounded). Beside them the CPU time
//   from the first press to the last key's frame, a key.
// - Every figure is a median over interleaved runs (5 openings; keys: the median
//   and the longest of all), beside its anchors from the same run. The run waits
//   (bounded) for its cores to be quiet before each note, and says whether they were.
//
// Usage (from frontend/, after `npm run build` and building the application; the
// bench starts its own X displays):
//   taskset -c 8-12 npx vitest run --config bench/vitest.desktop-bench.config.ts bench/fair.desktop-bench.ts
// BENCH_NOTES="5 KB,32 KB" picks notes; BENCH_ONLY=opening or keys a part;
// BENCH_RUNS openings a figure (5); BENCH_SERIES key series (5);
// BENCH_QUIET_WAIT_S how long to wait for quiet cores (120).

import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { it } from "vitest";
import {
  DesktopApp,
  Home,
  REPO,
  TREE_ROW,
  VAULT_IN_HOME,
  ipcTool,
} from "../e2e/desktop/app";
import type { Keyboard } from "../e2e/desktop/x11";
import { anchorPageDir } from "./anchors/build.mjs";
import { corpusNote } from "./corpus.mjs";
import {
  PAGE_CLOCK,
  WHOLE_AND_EDITABLE,
  everyBlockDrawnScript,
  keyTimerScript,
  openTimerScript,
} from "./fairTimers.mjs";
import { startServer, teardown } from "../e2e/desktop/displays";
import { CpuMeter, loadLine, waitForQuiet } from "./machine.mjs";
import { median, sleep, webProcessOf } from "./window.mjs";

const KIB = 1024;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SERIES = Number(process.env.BENCH_SERIES ?? 5);
const KEYS = 20;
const KEY_GAP_MS = 125;
/** The cores count as quiet at most this busy. */
const QUIET = 0.15;
const QUIET_WAIT_MS = Number(process.env.BENCH_QUIET_WAIT_S ?? 120) * 1000;

const NOTES = (
  [
    ["5 KB", 5 * KIB],
    ["32 KB", 32 * KIB],
    ["256 KB", 256 * KIB],
    ["1 MB", 1024 * KIB],
  ] as [string, number][]
).filter(
  ([name]) =>
    !process.env.BENCH_NOTES ||
    process.env.BENCH_NOTES.split(",").includes(name),
);
const parts = process.env.BENCH_ONLY?.split(",") ?? ["opening", "keys"];

type Kind = "ours" | "stock" | "bare";
const KINDS: Kind[] = ["ours", "stock", "bare"];
const TITLES: Record<Kind, string> = {
  ours: "ours",
  stock: "stock Milkdown",
  bare: "bare contenteditable",
};

/** The note of `size` a page opens at its `copy`-th opening (copy 0 warms the page up). */
const noteName = (size: string, copy: number) =>
  `Note ${size.replace(" ", "")} ${copy}`;

/** The editable element of each page. */
const EDITABLE: Record<Kind, string> = {
  ours: '[data-testid="editor-area"] .ProseMirror',
  stock: '#editor [contenteditable="true"]',
  bare: '#editor [contenteditable="true"]',
};

/** A home whose application serves the page folder `pageDir` in place of its own page. */
class AnchorHome extends Home {
  constructor(private readonly pageDir: string) {
    super();
  }

  env(): Record<string, string> {
    return { ...super.env(), QUILLORY_TEST_PAGE_DIR: this.pageDir };
  }
}

interface Page {
  kind: Kind;
  app: DesktopApp;
  keyboard: Keyboard;
  cpu: CpuMeter;
  /** The note opened last, for ours to close its tab. */
  open: string | null;
}

interface Opening {
  first: number;
  whole: number;
  longestFrame: number;
  cpuWeb: number;
  cpuApp: number;
  drawn: boolean;
  /** Whether the web processes were idle when the click came. */
  idle: boolean;
}

const nowMs = () => performance.timeOrigin + performance.now();

/** The vault files of a page: every note of every size, RUNS + 1 copies. */
function vaultOf(
  texts: Map<string, string>,
  extension: string,
): Record<string, string> {
  const files: Record<string, string> = {};
  for (const [size, text] of texts)
    for (let copy = 0; copy <= RUNS; copy += 1)
      files[`${noteName(size, copy)}.${extension}`] = text;
  return files;
}

/** The note's HTML as the back-end's cmark-gfm renders it. */
async function renderedHtml(texts: Map<string, string>) {
  const home = new Home();
  try {
    const answers = (await ipcTool(
      home,
      [...texts.values()].map((md) => ({
        cmd: "publish_md_to_html",
        args: { md },
      })),
    )) as { ok?: string; err?: string }[];
    return new Map(
      [...texts.keys()].map((size, i) => {
        const html = answers[i].ok;
        if (typeof html !== "string")
          throw new Error(`cmark-gfm failed: ${answers[i].err}`);
        return [size, html];
      }),
    );
  } finally {
    home.remove();
  }
}

/**
 * The best estimate of the page's clock minus ours: the reading with the
 * shortest round trip. Both are the machine's wall clock, so it is naught
 * within half the round trip; it is printed as a check, not applied.
 */
async function clockOffset(
  app: DesktopApp,
): Promise<{ offset: number; rtt: number }> {
  let best = { offset: 0, rtt: Infinity };
  for (let i = 0; i < 15; i += 1) {
    const before = nowMs();
    const page = await app.run<number>(PAGE_CLOCK);
    const after = nowMs();
    if (after - before < best.rtt)
      best = { offset: page - (before + after) / 2, rtt: after - before };
  }
  return best;
}

/** Starts the application on a display of its own, its keyboard there, and its meters. */
async function startPage(
  kind: Kind,
  display: string,
  options: Parameters<typeof DesktopApp.start>[0],
): Promise<Page> {
  const outer = process.env.DISPLAY;
  process.env.DISPLAY = display;
  try {
    const app = await DesktopApp.start(options);
    // Openings of a megabyte on a busy machine outlast WebDriver's half a minute.
    await app.session.command("POST", "/timeouts", { script: 300_000 });
    const keyboard = await app.keyboard();
    const web = webProcessOf(app.pid);
    const cpu = new CpuMeter({ web: [web], app: [app.pid] });
    const { offset, rtt } = await clockOffset(app);
    console.log(
      `${TITLES[kind]}: display ${display}, application ${app.pid}, web process ${web}; page clock ${offset >= 0 ? "+" : ""}${offset.toFixed(2)} ms from ours (round trip ${rtt.toFixed(2)} ms)`,
    );
    if (Math.abs(offset) > rtt / 2 + 1)
      throw new Error(`the page's clock is not the machine's wall clock`);
    return { kind, app, keyboard, cpu, open: null };
  } finally {
    if (outer === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = outer;
  }
}

/**
 * Lays each anchor's page out as ours is: its list as wide as our sidebar, its
 * editor where our editor area is, its editable in the font, size, spacing and
 * wrapping of ours.
 */
async function layLikeOurs(ours: Page, anchors: Page[]): Promise<void> {
  const css = await ours.app.run<string>(
    `const el = document.querySelector(arguments[0]);
    let scroller = el.parentElement;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const r = scroller.getBoundingClientRect();
    const s = getComputedStyle(el);
    const props = ["font-family", "font-size", "line-height", "color", "white-space", "overflow-wrap", "word-break",
      "padding-top", "padding-right", "padding-bottom", "padding-left", "margin-left", "margin-right", "max-width", "tab-size"];
    return "#notes { width: " + r.left + "px; }\\n" +
      "#scroller { left: " + r.left + "px; top: " + r.top + "px; width: " + r.width + "px; height: " + r.height + "px; background: " + getComputedStyle(scroller).backgroundColor + "; }\\n" +
      "#editor [contenteditable] { " + props.map((p) => p + ": " + s.getPropertyValue(p)).join("; ") + "; }";`,
    EDITABLE.ours,
  );
  for (const page of anchors)
    await page.app.run(
      `const style = document.createElement("style");
      style.textContent = arguments[0];
      document.head.append(style);`,
      css,
    );
}

/** Brings the row of `name` into view and answers it. */
async function rowOf(page: Page, name: string) {
  const css = page.kind === "ours" ? TREE_ROW : "#notes li";
  await page.app.run(
    `[...document.querySelectorAll(arguments[0])]
      .find((e) => e.textContent.includes(arguments[1]))
      ?.scrollIntoView({ block: "center" });`,
    css,
    name,
  );
  return page.app.find(css, { text: name });
}

/** A web process counts as idle using at most this share of a core... */
const IDLE_SHARE = 0.05;
/** ...over this long. */
const IDLE_SPAN_MS = 500;
const IDLE_WAIT_MS = 30_000;

/**
 * Waits, at most `IDLE_WAIT_MS`, for every page's web process to go idle (the
 * work an opening leaves behind it, such as drawing or highlighting, done), so
 * that no page's work runs beside another's timed step; answers whether they did.
 */
async function webProcessesIdle(pages: Page[]): Promise<boolean> {
  const meter = new CpuMeter(
    Object.fromEntries(pages.map((p) => [p.kind, p.cpu.groups.web])),
  );
  for (const until = Date.now() + IDLE_WAIT_MS; Date.now() < until;) {
    meter.start();
    await sleep(IDLE_SPAN_MS);
    const used = meter.stop();
    if (pages.every((p) => used[p.kind] <= IDLE_SHARE * IDLE_SPAN_MS))
      return true;
  }
  return false;
}

/**
 * Opens the note `name` from the page's list, its editor built anew, once
 * every page is idle, and times it.
 */
async function openNote(
  page: Page,
  name: string,
  pages: Page[],
): Promise<Opening> {
  const { app } = page;
  if (page.kind === "ours") {
    if (page.open !== null) {
      const tab = `.tab-item[title="${page.open}.md"]`;
      await app.run(
        "document.querySelector(arguments[0])?.click();",
        `${tab} .tab-item-close`,
      );
      await app.waitForGone(tab);
    }
  } else await app.run("return window.anchorPage.close();");
  await app.run(openTimerScript(EDITABLE[page.kind], WHOLE_AND_EDITABLE));
  const row = await rowOf(page, name);
  const idle = await webProcessesIdle(pages);
  page.cpu.start();
  await row.click();
  const timed = await app.run<
    Omit<Opening, "cpuWeb" | "cpuApp" | "drawn" | "idle"> & { error?: string }
  >("return window.fairOpen;");
  const cpu = page.cpu.stop();
  page.open = name;
  const failed =
    timed.error ??
    (page.kind === "ours"
      ? null
      : await app.run<string | null>("return window.anchorPage.error;"));
  if (failed) throw new Error(`${TITLES[page.kind]}, ${name}: ${failed}`);
  const drawn = await app.run<boolean>(
    everyBlockDrawnScript(EDITABLE[page.kind]),
  );
  return { ...timed, cpuWeb: cpu.web, cpuApp: cpu.app, drawn, idle };
}

interface KeySeries {
  /** Whether the web processes were idle when the series began. */
  idle: boolean;
  latencies: number[];
  missing: number;
  cpuWeb: number;
  cpuApp: number;
}

/**
 * A series of XTEST key presses into the open note, once its page is idle,
 * each timed from the press to its frame.
 */
async function keySeries(page: Page, pages: Page[]): Promise<KeySeries> {
  const { app } = page;
  await app.run(keyTimerScript(EDITABLE[page.kind], KEYS));
  const idle = await webProcessesIdle(pages);
  const presses: number[] = [];
  page.cpu.start();
  const start = nowMs();
  for (let k = 0; k < KEYS; k += 1) {
    const due = start + k * KEY_GAP_MS;
    if (due > nowMs()) await sleep(due - nowMs());
    presses.push(nowMs());
    await page.keyboard.press("a".charCodeAt(0));
  }
  const shown = await app.run<(number | null)[]>(
    "return window.fairKeysShown;",
  );
  const cpu = page.cpu.stop();
  const latencies = presses.flatMap((pressed, k) =>
    typeof shown[k] === "number" ? [shown[k]! - pressed] : [],
  );
  if (latencies.length < KEYS)
    console.log(
      `${TITLES[page.kind]}: ${KEYS - latencies.length} keys never shown; the page:`,
      await app.run(
        `return { focused: document.hasFocus(), active: document.activeElement?.outerHTML.slice(0, 80),
          caretText: String(getSelection().anchorNode?.textContent).slice(-60) };`,
      ),
    );
  return {
    idle,
    latencies,
    missing: KEYS - latencies.length,
    cpuWeb: cpu.web,
    cpuApp: cpu.app,
  };
}

/** The pages in the order of round `round`: each goes first in turn. */
const inTurn = (pages: Page[], round: number) =>
  pages.map((_, i) => pages[(i + round) % pages.length]);

const f0 = (x: number) => x.toFixed(0);
const f1 = (x: number) => x.toFixed(1);

const LABEL_WIDTH = 38;

/** One row of the table: the figure `of` each page (null: none), and ours over stock Milkdown's. */
function row(what: string, of: (kind: Kind) => number | null, digits = f0) {
  const values = KINDS.map(of);
  const [ours, stock] = values;
  const ratio = ours !== null && stock ? `${(ours / stock).toFixed(2)}x` : "—";
  return `| ${what.padEnd(LABEL_WIDTH)} | ${values.map((v) => (v === null ? "—" : digits(v)).padStart(9)).join(" | ")} | ${ratio.padStart(10)} |`;
}

const HEADER = [
  `| ${"".padEnd(LABEL_WIDTH)} | ${KINDS.map((k) => k.padStart(9)).join(" | ")} | ${"ours/stock".padStart(10)} |`,
  `|${"-".repeat(LABEL_WIDTH + 2)}|${KINDS.map(() => "-".repeat(11)).join("|")}|${"-".repeat(12)}|`,
];

async function measureNote(
  pages: Page[],
  size: string,
  text: string,
): Promise<string[]> {
  const bytes = Buffer.byteLength(text);
  const quiet = await waitForQuiet(QUIET, QUIET_WAIT_MS);
  const state = `${quiet.quiet ? "quiet" : `NOT QUIET after ${QUIET_WAIT_MS / 1000} s of waiting`}; ${loadLine(quiet.busy)}`;
  console.log(`${size} (${bytes} bytes): ${state}`);
  const lines = [`**${size}** (${bytes} bytes; ${state})`, ...HEADER];
  if (parts.includes("opening")) {
    const openings = new Map<Kind, Opening[]>(KINDS.map((k) => [k, []]));
    for (let copy = 0; copy <= RUNS; copy += 1)
      for (const page of inTurn(pages, copy)) {
        const opening = await openNote(page, noteName(size, copy), pages);
        // The first round also loads and compiles each page's code.
        if (copy > 0) openings.get(page.kind)!.push(opening);
      }
    const rows: [string, (o: Opening) => number][] = [
      ["first screen, ms", (o) => o.first],
      ["every block drawn and editable, ms", (o) => o.whole],
      ["  CPU, web process, ms", (o) => o.cpuWeb],
      ["  CPU, application process, ms", (o) => o.cpuApp],
      ["  longest frame gap, ms", (o) => o.longestFrame],
    ];
    for (const [what, pick] of rows)
      lines.push(row(what, (k) => median(openings.get(k)!.map(pick))));
    const busyAtClick = KINDS.filter((k) =>
      openings.get(k)!.some((o) => !o.idle),
    );
    if (busyAtClick.length)
      lines.push(
        `  (a click came with the web processes still busy after ${IDLE_WAIT_MS / 1000} s: ${busyAtClick.join(", ")})`,
      );
    const undrawn = KINDS.filter((k) => openings.get(k)!.some((o) => !o.drawn));
    if (undrawn.length)
      lines.push(
        `  (some block without a box when timed whole: ${undrawn.join(", ")})`,
      );
  } else {
    // The keys go into a note opened (untimed) in each page.
    for (const page of pages) await openNote(page, noteName(size, 0), pages);
  }
  if (parts.includes("keys")) {
    const series = new Map<Kind, KeySeries[]>(KINDS.map((k) => [k, []]));
    for (let s = 0; s < SERIES; s += 1)
      for (const page of inTurn(pages, s))
        series.get(page.kind)!.push(await keySeries(page, pages));
    const all = (k: Kind) => series.get(k)!.flatMap((s) => s.latencies);
    const perKey = (k: Kind, pick: (s: KeySeries) => number) =>
      median(series.get(k)!.map((s) => pick(s) / KEYS));
    const rows: [string, (k: Kind) => number | null][] = [
      [
        `key to frame, median, ms (${SERIES}x${KEYS})`,
        (k) => (all(k).length ? median(all(k)) : null),
      ],
      [
        "key to frame, max, ms",
        (k) => (all(k).length ? Math.max(...all(k)) : null),
      ],
      ["  CPU a key, web process, ms", (k) => perKey(k, (s) => s.cpuWeb)],
      [
        "  CPU a key, application process, ms",
        (k) => perKey(k, (s) => s.cpuApp),
      ],
    ];
    for (const [what, of] of rows) lines.push(row(what, of, f1));
    const busy = KINDS.filter((k) => series.get(k)!.some((s) => !s.idle));
    if (busy.length)
      lines.push(
        `  (a series began with the web processes still busy after ${IDLE_WAIT_MS / 1000} s: ${busy.join(", ")})`,
      );
    const lost = KINDS.filter((k) => series.get(k)!.some((s) => s.missing));
    if (lost.length)
      lines.push(
        `  (keys never shown: ${lost.map((k) => `${k} ${series.get(k)!.reduce((n, s) => n + s.missing, 0)}`).join(", ")})`,
      );
  }
  lines.push(`  after: ${loadLine((await waitForQuiet(0, 0)).busy)}`);
  console.log(lines.join("\n"));
  return lines;
}

it(
  "prints the rich editor's figures beside stock Milkdown's and a bare contenteditable's, like with like",
  { timeout: 4 * 3_600_000 },
  async () => {
    const texts = new Map(
      NOTES.map(([size, bytes]) => [size, corpusNote(bytes)]),
    );
    const html = await renderedHtml(texts);
    const entry = /<script[^>]+src="([^"]+)"/.exec(
      readFileSync(join(REPO, "dist/index.html"), "utf8"),
    )?.[1];
    if (!entry) throw new Error("no built front-end in dist/: npm run build");
    const dirs = {
      stock: await anchorPageDir("stock", entry),
      bare: await anchorPageDir("bare", entry),
    };
    const displays = await Promise.all(KINDS.map(() => startServer()));
    const pages: Page[] = [];
    try {
      console.log(
        `fair editor bench; ${loadLine((await waitForQuiet(0, 0)).busy)}`,
      );
      pages.push(
        await startPage("ours", displays[0], {
          vault: vaultOf(texts, "md"),
        }),
        await startPage("stock", displays[1], {
          home: new AnchorHome(dirs.stock),
          vault: vaultOf(texts, "md"),
        }),
        await startPage("bare", displays[2], {
          home: new AnchorHome(dirs.bare),
          vault: vaultOf(html, "html"),
        }),
      );
      for (const page of pages.slice(1)) {
        const ext = page.kind === "bare" ? "html" : "md";
        await page.app.run(
          "window.anchorPage.list(arguments[0]);",
          [...texts.keys()].flatMap((size) =>
            Array.from({ length: RUNS + 1 }, (_, copy) =>
              join(
                page.app.home.root,
                VAULT_IN_HOME,
                `${noteName(size, copy)}.${ext}`,
              ),
            ),
          ),
        );
      }
      // Ours is laid out once a note is open; the anchors are laid out like it.
      const [first] = texts.keys();
      await openNote(pages[0], noteName(first, 0), pages);
      await layLikeOurs(pages[0], pages.slice(1));
      for (const page of pages.slice(1))
        await openNote(page, noteName(first, 0), pages);
      for (const page of pages)
        console.log(
          `${TITLES[page.kind]}'s editable: ${await page.app.run<string>(
            `const el = [...document.querySelectorAll(arguments[0])].pop();
            const r = el.getBoundingClientRect();
            const s = getComputedStyle(el);
            return "at " + Math.round(r.left) + ", " + Math.round(r.top) + ", " + Math.round(r.width) + " px wide; " +
              s.fontSize + " " + s.fontFamily.split(",")[0] + ", line " + s.lineHeight;`,
            EDITABLE[page.kind],
          )}`,
        );
      const table: string[] = [];
      for (const [size, text] of texts)
        table.push(...(await measureNote(pages, size, text)), "");
      console.log(
        `\nthe table (medians of ${RUNS} interleaved openings; keys ${SERIES} series of ${KEYS} at ${1000 / KEY_GAP_MS}/s, interleaved):\n${table.join("\n")}`,
      );
    } finally {
      for (const page of pages) await page.app.stop();
      teardown();
      for (const dir of Object.values(dirs))
        rmSync(dir, { recursive: true, force: true });
    }
  },
);
