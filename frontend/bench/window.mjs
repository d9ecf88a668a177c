// Measuring in the desktop window, for the benches there: medians with the
// longest beside them, the machine's load, and page scripts that time the way
// from a click to the first frame that shows what it opened.

import { readFileSync, readdirSync } from "node:fs";
import { cpus, loadavg } from "node:os";

export const median = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** "median … ms, max … ms" of `xs`. */
export const figure = (xs) =>
  xs.length === 0
    ? "—"
    : `median ${median(xs).toFixed(1).padStart(6)} ms, max ${Math.max(...xs)
        .toFixed(1)
        .padStart(6)} ms`;

/** The machine's load averages, to print beside every figure. */
export const machineLoad = () =>
  `machine load ${loadavg()
    .map((x) => x.toFixed(1))
    .join(" ")} (1, 5, 15 min) on ${cpus().length} cores`;

/**
 * Page script: from the next click on (captured before the page sees it), waits
 * for an element matching `selector` that was not in the page now (a new one,
 * or one kept out of the page and put back) and holds
 * an element matching `ready`, then for the first frame after it; the time goes
 * into `window.benchShown`. With `settled` (a script expression), it then waits
 * for that to hold and for the first frame after, into `window.benchSettled`.
 * Every frame the page draws meanwhile is noted, and the longest wait between
 * two goes into `window.benchLongestFrame`.
 */
export function openTimerScript(selector, ready, settled = "true") {
  return `(() => {
    window.benchOld = new WeakSet(document.querySelectorAll(${JSON.stringify(selector)}));
    window.benchShown = undefined;
    window.benchSettled = undefined;
    window.benchLongestFrame = undefined;
    document.addEventListener("click", () => {
      const t0 = performance.now();
      let last = t0;
      let longest = 0;
      let done = false;
      const frame = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        if (!done) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const afterFrame = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
      const settle = () => {
        if (!(${settled})) return setTimeout(settle, 5);
        afterFrame(() => {
          done = true;
          window.benchLongestFrame = Math.max(longest, performance.now() - last);
          window.benchSettled = performance.now() - t0;
        });
      };
      const look = () => {
        const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => !window.benchOld.has(e));
        if (!el || !el.querySelector(${JSON.stringify(ready)})) return setTimeout(look, 2);
        afterFrame(() => {
          window.benchShown = performance.now() - t0;
          settle();
        });
      };
      look();
    }, { capture: true, once: true });
  })()`;
}

/**
 * Clicks the tree's row of a note (`row`, its name without ".md"), first
 * brought to the middle of the tree: a row half under the sidebar's tabs
 * cannot be clicked.
 */
export async function clickTreeRow(app, row) {
  await app.run(
    `[...document.querySelectorAll('[role="treeitem"]')]
      .find((e) => e.textContent.includes(arguments[0]))
      ?.scrollIntoView({ block: "center" });`,
    row,
  );
  await app.click('[role="treeitem"]', { text: row });
}

/**
 * Every process running now, as /proc tells it: its id, its parent's, its
 * name and the CPU time (clock ticks) it and its ended children used.
 */
export function processes() {
  const all = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      all.push({
        pid: Number(entry),
        ppid: Number(f[1]),
        name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        ticks: Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]),
      });
    } catch {
      // A process that ended meanwhile.
    }
  }
  return all;
}

/** The process under `root` (the application) that runs its pages: the web engine's web process. */
export function webProcessOf(root) {
  const all = processes();
  for (let frontier = [root]; frontier.length > 0;) {
    const next = all.filter((p) => frontier.includes(p.ppid));
    const web = next.find((p) => p.name.startsWith("WebKitWebProc"));
    if (web) return web.pid;
    frontier = next.map((p) => p.pid);
  }
  throw new Error(`no web process under ${root}`);
}

/**
 * The CPU time the page's thread (the web process's main thread) has used, in
 * ms: on a busy machine the time a task took on the CPU says more than the
 * time it took on the clock.
 */
export const pageThreadMs = (webProcess) =>
  Number(readFileSync(`/proc/${webProcess}/schedstat`, "utf8").split(" ")[0]) /
  1e6;
