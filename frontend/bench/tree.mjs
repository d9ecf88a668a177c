// Sidebar tree figures on a large vault: how long the tree takes to show its
// first rows, and the longest main-thread task while it opens, while it is
// scrolled from top to bottom and while a note is opened from it (which lists
// the vault again to reveal the note).
//
// The built page (../dist, from `npm run build`) runs in Debian's Chromium
// over the in-memory fake of the desktop shell, its answers passed as JSON. Each figure of the large vault
// is printed beside the same figure of a 100-note vault from the same run, its
// anchor; the target for every task is under 100 ms.
//
//   node bench/tree.mjs [notes]        (default 10000)

import { chromium } from "playwright-core";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { preview } from "vite";
import { installFakeIpc } from "../tests/fixtures/fake-ipc.js";

const here = fileURLToPath(new URL(".", import.meta.url));
const VAULT = "/home/tester/Documents/Quillory";
const ANCHOR_NOTES = 100;
const TARGET_MS = 100;
const RUNS = 3;

// Listings carry every note's text; a note of about 1 KiB makes the listing of
// 10,000 notes about 10 MiB, as the back-end would send it. The vault is made
// inside the page, so that the test scaffolding does not parse megabytes of
// script text on the page's thread.
function fakeShell(notes) {
  return `(() => {
    const body = ${JSON.stringify("Some words of a note, long enough to be typical. ".repeat(20))};
    const files = {};
    const width = String(${notes}).length;
    for (let i = 0; i < ${notes}; i++) files[${JSON.stringify(VAULT)} + "/Note " + String(i).padStart(width, "0") + ".md"] = "# Note " + i + "\\n\\n" + body + "\\n";
    (${installFakeIpc.toString()})(window, { files });
  })();`;
}

/**
 * Answers arrive as JSON text over the shell's channel: the page parses every
 * one. The vault search runs in the back-end, off the page's thread, so here
 * it answers from the names instead of reading every note in the page.
 */
const JSON_TRANSPORT = `
  const channel = window.__QUILLORY_FAKE__.client;
  const invoke = channel.invoke.bind(channel);
  const search = (args) => {
    const q = String(args.name).toLowerCase();
    const files = [...window.__QUILLORY_FAKE__.files.keys()].filter((p) => p.toLowerCase().slice(p.lastIndexOf("/") + 1).includes(q)).slice(0, 30);
    return Promise.resolve({ files: files.map((p) => ({ file_path: p, file_name: p.slice(p.lastIndexOf("/") + 1), file_text: "", is_dir: false, is_file: true })) });
  };
  channel.invoke = (cmd, args) =>
    (cmd === "find_files" ? search(args) : invoke(cmd, args)).then((value) => (value === undefined ? value : JSON.parse(JSON.stringify(value))));
`;

/**
 * Collects main-thread tasks over 50 ms (the only ones the browser reports)
 * and the longest gap between two animation frames.
 */
const OBSERVE_LONG_TASKS = `
  window.__longTasks = [];
  window.__frameGap = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push(e.duration);
  }).observe({ type: "longtask", buffered: true });
  let last = 0;
  const frame = (now) => {
    if (last) window.__frameGap = Math.max(window.__frameGap, now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

async function phase(page, run) {
  await page.evaluate(() => {
    window.__longTasks = [];
    window.__frameGap = 0;
  });
  const started = Date.now();
  await run();
  const elapsed = Date.now() - started;
  // Let a task still running finish and be reported.
  await page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))),
  );
  const { tasks, gap } = await page.evaluate(() => ({
    tasks: window.__longTasks,
    gap: window.__frameGap,
  }));
  return {
    elapsed,
    longest: tasks.length ? Math.max(...tasks) : 0,
    count: tasks.length,
    gap: Math.round(gap),
  };
}

async function measure(browser, base, notes) {
  const context = await browser.newContext({
    viewport: { width: 1200, height: 800 },
  });
  await context.addInitScript({ content: fakeShell(notes) });
  await context.addInitScript({ content: JSON_TRANSPORT });
  await context.addInitScript({ content: OBSERVE_LONG_TASKS });
  const page = await context.newPage();
  const rows = page.locator('[role="tree"] [role="treeitem"]');

  const open = await phase(page, async () => {
    await page.goto(base);
    await rows.first().waitFor();
  });
  const rendered = await rows.count();

  const scroll = await phase(page, async () => {
    const tree = page.locator('[role="tree"]');
    const box = await tree.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (;;) {
      await page.mouse.wheel(0, 900);
      await page.evaluate(
        () => new Promise((r) => requestAnimationFrame(() => r())),
      );
      const atEnd = await tree.evaluate(
        (el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
      );
      if (atEnd) break;
    }
  });

  const openNote = await phase(page, async () => {
    await rows.last().click();
    await page.locator(".tab-item-active").waitFor();
    // The tree lists the vault again and scrolls the note into the middle.
    await page.waitForFunction(
      () =>
        document.querySelector('[role="treeitem"][aria-current="page"]') !==
        null,
    );
  });

  await context.close();
  return { open, scroll, openNote, rendered };
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const notes = Number(process.argv[2] ?? 10000);
  if (!existsSync(`${here}../../dist/index.html`))
    throw new Error("no built page: run `npm run build` in frontend/ first");
  const server = await preview({
    root: `${here}..`,
    configFile: `${here}../vite.config.ts`,
    logLevel: "error",
    preview: { host: "127.0.0.1", port: 0 },
  });
  const address = server.httpServer.address();
  const base = `http://127.0.0.1:${address.port}/`;
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  try {
    const results = { large: [], anchor: [] };
    // The first page of a browser compiles the scripts; keep that out of both sets.
    await measure(browser, base, ANCHOR_NOTES);
    for (let i = 0; i < RUNS; i++) {
      // Alternating which goes first keeps an order effect out of the comparison.
      const pair = [
        ["anchor", ANCHOR_NOTES],
        ["large", notes],
      ];
      if (i % 2 === 1) pair.reverse();
      for (const [set, count] of pair)
        results[set].push(await measure(browser, base, count));
    }
    const figure = (set, pick) => median(results[set].map(pick));
    const row = (label, pick, unit = "ms") =>
      console.log(
        `${label.padEnd(44)} ${String(figure("large", pick)).padStart(6)} ${unit}   anchor (${ANCHOR_NOTES} notes): ${String(figure("anchor", pick)).padStart(5)} ${unit}`,
      );
    console.log(
      `Sidebar tree, ${notes} notes in the vault's top folder; median of ${RUNS} runs; target: no task over ${TARGET_MS} ms`,
    );
    row("tree shown after navigation", (r) => r.open.elapsed);
    row("longest task while opening", (r) => Math.round(r.open.longest));
    row("rows in the page (of all notes)", (r) => r.rendered, "rows");
    row("scroll top to bottom: longest frame gap", (r) => r.scroll.gap);
    row("scroll top to bottom: longest task", (r) =>
      Math.round(r.scroll.longest),
    );
    row(
      "scroll top to bottom: tasks over 50 ms",
      (r) => r.scroll.count,
      "tasks",
    );
    row("open the last note: until revealed", (r) => r.openNote.elapsed);
    row("open the last note: longest task", (r) =>
      Math.round(r.openNote.longest),
    );
    const worst = Math.max(
      ...results.large.map((r) =>
        Math.max(r.scroll.longest, r.openNote.longest),
      ),
    );
    console.log(
      `longest task after the first paint, worst run: ${Math.round(worst)} ms (${worst < TARGET_MS ? "under" : "OVER"} ${TARGET_MS} ms)`,
    );
  } finally {
    await browser.close();
    await server.close();
  }
}

await main();
