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
//   to come), every block laid out ("every block drawn"). Beside it the same
//   end as the screen shows it: the display's pixels over the editor's area,
//   pictured every few ms, last showing something new before they settle.
//   The CPU time of every thread of the page's web process (workers included),
//   and of the rest of the application (its own process: the back-end that
//   reads the file), from the click until the page comes to rest (its web
//   process quiet for half a second) after both ends; and what the page uses at
//   rest, over the two seconds from two seconds after the open.
// - Keys: presses of the display's keyboard (XTEST), 20 a series at 8 a second,
//   each from the press to the end of the first frame after the page's document
//   holds its character; 5 series a note, interleaved, each begun once the
//   page's web process is idle (bounded). Beside them the CPU time
//   from the first press to the last key's frame, a key, and what the page
//   uses over the two seconds from two seconds after the last key.
// - Every figure is a median over interleaved runs (5 openings; keys: the median
//   and the longest of all), beside its anchors from the same run. The run waits
//   (bounded) for other programs to leave its cores before each note, and says
//   how much of them other programs used while each note was measured (the
//   cores' busy time less the bench's own).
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
import {
  CpuMeter,
  OtherWork,
  coresLine,
  loadLine,
  waitForQuiet,
} from "./machine.mjs";
import { RICH_EDITOR_LIMIT_BYTES } from "../src/tabs/fileKinds";
import { PixelWatch, Screen, type Rect } from "./screen";
import { median, sleep, webProcessOf } from "./window.mjs";

const KIB = 1024;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SERIES = Number(process.env.BENCH_SERIES ?? 5);
const KEYS = 20;
const KEY_GAP_MS = 125;
/** The cores count as quiet while other programs use at most this share of them. */
const QUIET = 0.05;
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

/**
 * Every page's caret stays on and its scroll bars stay as they are: a
 * blinking caret (ours has the focus) would show new pixels half a second
 * later, and the engine's overlay scroll bars fade out two seconds after the
 * content changes, drawing the whole editor's area anew every frame for a
 * second or more, which is neither page's own work.
 */
const STEADY_SCREEN = {
  ".config/gtk-3.0/settings.ini":
    "[Settings]\ngtk-cursor-blink=false\ngtk-overlay-scrolling=false\n",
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
  screen: Screen;
  /** The note opened last, for ours to close its tab. */
  open: string | null;
}

interface Opening {
  first: number;
  whole: number;
  /** The last new picture of the editor's area (null: the pixels never changed). */
  wholePixels: number | null;
  /** Whether the pixels settled within the bench's patience. */
  settled: boolean;
  /** The longest time between two pictures of the screen: how fine `wholePixels` is. */
  pictureGap: number;
  longestFrame: number;
  cpuWeb: number;
  cpuApp: number;
  /** The web process's share of a core, two to four seconds after the open. */
  atRest: number;
  /** Whether the page came to rest within the bench's patience. */
  rested: boolean;
  drawn: boolean;
  /** Whether the web processes were idle when the click came. */
  idle: boolean;
  /** The share of the bench's cores other programs used meanwhile. */
  others: number;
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
    const screen = await Screen.open(display);
    console.log(
      `${TITLES[kind]}: display ${display}, application ${app.pid}, web process ${web}; page clock ${offset >= 0 ? "+" : ""}${offset.toFixed(2)} ms from ours (round trip ${rtt.toFixed(2)} ms)`,
    );
    if (Math.abs(offset) > rtt / 2 + 1)
      throw new Error(`the page's clock is not the machine's wall clock`);
    return { kind, app, keyboard, cpu, screen, open: null };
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
async function layLikeOurs(ours: Page, anchors: Page[]): Promise<Rect> {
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
  // The editor's area on the screen: the page's own place in its window is the window's.
  return ours.app.run<Rect>(
    `const el = document.querySelector(arguments[0]);
    let scroller = el.parentElement;
    while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    const r = scroller.getBoundingClientRect();
    const x = Math.max(0, Math.round(r.left + window.screenX));
    const y = Math.max(0, Math.round(r.top + window.screenY));
    return { x, y, width: Math.min(Math.round(r.width), screen.width - x), height: Math.min(Math.round(r.height), screen.height - y) };`,
    EDITABLE.ours,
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

/** The pixels count as settled once nothing new has shown for this long... */
const SETTLE_MS = 1000;
/** ...and the page as at rest once its web process used at most `IDLE_SHARE` of a core for `IDLE_SPAN_MS`. */
const PATIENCE_MS = 30_000;
/** What the page uses at rest is read over this span, this long after the open. */
const REST_AFTER_MS = 2000;
const REST_SPAN_MS = 2000;

const nextTick = (until: number) => sleep(Math.max(0, until - nowMs()));

/**
 * Opens the note `name` from the page's list, its editor built anew, once
 * every page is idle, and times it: in the page, on the screen (the editor's
 * area `area`), and the CPU until the page rests.
 */
async function openNote(
  page: Page,
  name: string,
  pages: Page[],
  area: Rect,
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
  const watch = new PixelWatch(page.screen, area);
  await watch.start();
  const others = new OtherWork();
  others.start();
  page.cpu.start();
  await row.click();
  const timed = await app.run<
    Pick<Opening, "first" | "whole" | "longestFrame"> & {
      clickAt: number;
      error?: string;
    }
  >("return window.fairOpen;");
  const failed =
    timed.error ??
    (page.kind === "ours"
      ? null
      : await app.run<string | null>("return window.anchorPage.error;"));
  if (failed) {
    await watch.stop();
    page.cpu.stop();
    throw new Error(`${TITLES[page.kind]}, ${name}: ${failed}`);
  }
  const { clickAt } = timed;
  const pageWhole = clickAt + timed.whole;
  const settled = await watch.settled(
    pageWhole,
    SETTLE_MS,
    pageWhole + PATIENCE_MS,
  );
  await watch.stop();
  const done = Math.max(pageWhole, watch.lastNew ?? pageWhole);
  const restAt = await page.cpu.restFrom(
    "web",
    done,
    IDLE_SPAN_MS,
    IDLE_SHARE,
    done + PATIENCE_MS,
  );
  await nextTick(done + REST_AFTER_MS + REST_SPAN_MS);
  const cpu = page.cpu.between(clickAt, restAt ?? nowMs());
  const atRest = page.cpu.between(
    done + REST_AFTER_MS,
    done + REST_AFTER_MS + REST_SPAN_MS,
  ).web;
  page.cpu.stop();
  page.open = name;
  const drawn = await app.run<boolean>(
    everyBlockDrawnScript(EDITABLE[page.kind]),
  );
  const since = (t: number | null) => (t === null ? null : t - clickAt);
  return {
    ...timed,
    wholePixels: since(watch.lastNew),
    settled,
    pictureGap: watch.longestGap,
    cpuWeb: cpu.web,
    cpuApp: cpu.app,
    atRest: atRest / REST_SPAN_MS,
    rested: restAt !== null,
    drawn,
    idle,
    others: others.stop().others,
  };
}

interface KeySeries {
  /** Whether the web processes were idle when the series began. */
  idle: boolean;
  latencies: number[];
  missing: number;
  cpuWeb: number;
  cpuApp: number;
  /** The web process's share of a core, two to four seconds after the last key. */
  atRest: number;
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
  const lastKey = presses[presses.length - 1];
  const cpu = page.cpu.between(
    -Infinity,
    Math.max(lastKey, ...shown.map((t) => t ?? 0)),
  );
  await nextTick(lastKey + REST_AFTER_MS + REST_SPAN_MS);
  const atRest = page.cpu.between(
    lastKey + REST_AFTER_MS,
    lastKey + REST_AFTER_MS + REST_SPAN_MS,
  ).web;
  page.cpu.stop();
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
    atRest: atRest / REST_SPAN_MS,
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
  // A page not measured has no figure (the median of none is undefined).
  const values = KINDS.map((kind) => of(kind) ?? null);
  const [ours, stock] = values;
  // Over a figure that shows as nought, a ratio would say nothing.
  const ratio =
    ours !== null && stock !== null && Number(digits(stock)) > 0
      ? `${(ours / stock).toFixed(2)}x`
      : "—";
  return `| ${what.padEnd(LABEL_WIDTH)} | ${values.map((v) => (v === null ? "—" : digits(v)).padStart(9)).join(" | ")} | ${ratio.padStart(10)} |`;
}

const HEADER = [
  `| ${"".padEnd(LABEL_WIDTH)} | ${KINDS.map((k) => k.padStart(9)).join(" | ")} | ${"ours/stock".padStart(10)} |`,
  `|${"-".repeat(LABEL_WIDTH + 2)}|${KINDS.map(() => "-".repeat(11)).join("|")}|${"-".repeat(12)}|`,
];

/** A share as a percentage. */
const pct = (x: number) => `${(x * 100).toFixed(0)}%`;

async function measureNote(
  pages: Page[],
  size: string,
  text: string,
  area: Rect,
): Promise<string[]> {
  const bytes = Buffer.byteLength(text);
  const quiet = await waitForQuiet(QUIET, QUIET_WAIT_MS);
  const before = `${quiet.quiet ? "quiet" : `NOT QUIET after ${QUIET_WAIT_MS / 1000} s of waiting`} before it (${coresLine(quiet.use)})`;
  console.log(`${size} (${bytes} bytes): ${before}`);
  const during = new OtherWork();
  during.start();
  const lines: string[] = [];
  // Ours opens a note above the rich editor's cap in the plain view, at once.
  const measured =
    bytes > RICH_EDITOR_LIMIT_BYTES
      ? pages.filter((page) => page.kind !== "ours")
      : pages;
  if (measured !== pages)
    lines.push(
      `  (ours opens a note over ${RICH_EDITOR_LIMIT_BYTES / KIB} KB in the plain text view: not measured here)`,
    );
  if (parts.includes("opening")) {
    const openings = new Map<Kind, Opening[]>(KINDS.map((k) => [k, []]));
    for (let copy = 0; copy <= RUNS; copy += 1)
      for (const page of inTurn(measured, copy)) {
        const opening = await openNote(page, noteName(size, copy), pages, area);
        // The first round also loads and compiles each page's code.
        if (copy > 0) openings.get(page.kind)!.push(opening);
      }
    const of = (k: Kind, pick: (o: Opening) => number | null) => {
      const xs = openings
        .get(k)!
        .map(pick)
        .filter((x): x is number => x !== null);
      return xs.length ? median(xs) : null;
    };
    const rows: [string, (o: Opening) => number | null][] = [
      ["first screen, ms", (o) => o.first],
      ["every block drawn and editable, ms", (o) => o.whole],
      ["  on the screen's pixels (last new), ms", (o) => o.wholePixels],
      ["  CPU to rest, web process, ms", (o) => o.cpuWeb],
      ["  CPU to rest, application process, ms", (o) => o.cpuApp],
      ["  longest frame gap, ms", (o) => o.longestFrame],
    ];
    for (const [what, pick] of rows) lines.push(row(what, (k) => of(k, pick)));
    lines.push(
      row(
        "  at rest 2-4 s after, % of a core",
        (k) => of(k, (o) => o.atRest * 100),
        f1,
      ),
    );
    const notes: [string, (o: Opening) => boolean][] = [
      [
        `a click came with the web processes still busy after ${IDLE_WAIT_MS / 1000} s`,
        (o) => !o.idle,
      ],
      ["some block without a box when timed whole", (o) => !o.drawn],
      [
        `the pixels still changing ${PATIENCE_MS / 1000} s after the page was whole`,
        (o) => !o.settled,
      ],
      [`no rest within ${PATIENCE_MS / 1000} s`, (o) => !o.rested],
    ];
    for (const [what, holds] of notes) {
      const kinds = KINDS.filter((k) => openings.get(k)!.some(holds));
      if (kinds.length) lines.push(`  (${what}: ${kinds.join(", ")})`);
    }
    const gaps = [...openings.values()].flat().map((o) => o.pictureGap);
    lines.push(
      `  (the screen pictured at most ${f0(median(gaps))} ms apart in the median opening, ${f0(Math.max(...gaps))} ms at worst)`,
    );
    const shares = [...openings.values()].flat().map((o) => o.others);
    lines.push(
      `  (other programs on the bench's cores during an opening: median ${pct(median(shares))}, at most ${pct(Math.max(...shares))})`,
    );
  } else {
    // The keys go into a note opened (untimed) in each page.
    for (const page of measured)
      await openNote(page, noteName(size, 0), pages, area);
  }
  if (parts.includes("keys")) {
    const series = new Map<Kind, KeySeries[]>(KINDS.map((k) => [k, []]));
    for (let s = 0; s < SERIES; s += 1)
      for (const page of inTurn(measured, s))
        series.get(page.kind)!.push(await keySeries(page, pages));
    const all = (k: Kind) => series.get(k)!.flatMap((s) => s.latencies);
    const perKey = (k: Kind, pick: (s: KeySeries) => number) =>
      median(series.get(k)!.map((s) => pick(s) / KEYS));
    // Whether keys grow slower along a series: its last five beside its first five.
    const growth = (k: Kind) => {
      const full = series.get(k)!.filter((s) => s.latencies.length === KEYS);
      if (!full.length) return null;
      const first = full.flatMap((s) => s.latencies.slice(0, 5));
      const last = full.flatMap((s) => s.latencies.slice(-5));
      return median(last) / median(first);
    };
    const rows: [string, (k: Kind) => number | null][] = [
      [
        `key to frame, median, ms (${SERIES}x${KEYS})`,
        (k) => (all(k).length ? median(all(k)) : null),
      ],
      [
        "key to frame, max, ms",
        (k) => (all(k).length ? Math.max(...all(k)) : null),
      ],
      ["  keys 16-20 over keys 1-5 (medians)", growth],
      ["  CPU a key, web process, ms", (k) => perKey(k, (s) => s.cpuWeb)],
      [
        "  CPU a key, application process, ms",
        (k) => perKey(k, (s) => s.cpuApp),
      ],
      [
        "  at rest 2-4 s after the last key, % of a core",
        (k) => median(series.get(k)!.map((s) => s.atRest * 100)),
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
  const use = during.stop();
  const quietDuring = use.others <= QUIET;
  lines.unshift(
    `**${size}** (${bytes} bytes; ${before}; while measured ${quietDuring ? "quiet" : "NOT QUIET"}: ${coresLine(use)}; ${loadLine()})`,
    ...HEADER,
  );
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
      console.log(`fair editor bench; ${loadLine()}`);
      pages.push(
        await startPage("ours", displays[0], {
          files: STEADY_SCREEN,
          vault: vaultOf(texts, "md"),
        }),
        await startPage("stock", displays[1], {
          home: new AnchorHome(dirs.stock),
          files: STEADY_SCREEN,
          vault: vaultOf(texts, "md"),
        }),
        await startPage("bare", displays[2], {
          home: new AnchorHome(dirs.bare),
          files: STEADY_SCREEN,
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
      const whole = { x: 0, y: 0, width: 1280, height: 800 };
      await openNote(pages[0], noteName(first, 0), pages, whole);
      const area = await layLikeOurs(pages[0], pages.slice(1));
      console.log(
        `the editor's area on the screen: ${area.width}x${area.height} at ${area.x}, ${area.y}`,
      );
      for (const page of pages.slice(1))
        await openNote(page, noteName(first, 0), pages, area);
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
        table.push(...(await measureNote(pages, size, text, area)), "");
      console.log(
        `\nthe table (medians of ${RUNS} interleaved openings; keys ${SERIES} series of ${KEYS} at ${1000 / KEY_GAP_MS}/s, interleaved):\n${table.join("\n")}`,
      );
    } finally {
      for (const page of pages) {
        page.screen.close();
        await page.app.stop();
      }
      teardown();
      for (const dir of Object.values(dirs))
        rmSync(dir, { recursive: true, force: true });
    }
  },
);
