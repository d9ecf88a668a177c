// Whether a formula can be drawn on the page within the time a drawing may
// take. MathLive lays a formula out in one go on the page's thread: one nested
// a few hundred levels deep takes it seconds, and the window stands still
// meanwhile. A formula that might be slow is first drawn in a worker against
// the clock; one the worker does not finish in time, or cannot draw at all,
// is never drawn on the page. Everyday formulas are drawn at once.

import { DRAW_LIMIT_MS } from "../slowDrawing";

export type Verdict = "draw" | "too-slow";

/** Formulas at most this long and this deeply braced are drawn without asking. */
const QUICK_CHARS = 2000;
const QUICK_DEPTH = 20;

function deepestBrace(latex: string): number {
  let depth = 0;
  let deepest = 0;
  for (let i = 0; i < latex.length; i += 1) {
    const c = latex.charCodeAt(i);
    if (c === 92 /* \ */) i += 1;
    else if (c === 123 /* { */) deepest = Math.max(deepest, ++depth);
    else if (c === 125 /* } */) depth = Math.max(0, depth - 1);
  }
  return deepest;
}

const plainlyQuick = (latex: string) =>
  latex.length <= QUICK_CHARS && deepestBrace(latex) <= QUICK_DEPTH;

const verdicts = new Map<string, Verdict | Promise<Verdict>>();

interface Job {
  latex: string;
  display: boolean;
  resolve(verdict: Verdict): void;
}

let worker: Worker | null = null;
let ready = false;
const queue: Job[] = [];
let running: {
  id: number;
  job: Job;
  timer: ReturnType<typeof setTimeout>;
} | null = null;
let nextId = 1;

function startWorker(): Worker {
  const w = new Worker(new URL("./drawWorker.ts", import.meta.url), {
    type: "module",
  });
  ready = false;
  w.onmessage = (
    event: MessageEvent<{ ready?: boolean; id?: number; drawn?: boolean }>,
  ) => {
    if (event.data.ready) {
      ready = true;
      pump();
      return;
    }
    if (!running || event.data.id !== running.id) return;
    const { job, timer } = running;
    clearTimeout(timer);
    running = null;
    job.resolve(event.data.drawn ? "draw" : "too-slow");
    pump();
  };
  // A worker that cannot start leaves the formulas to the page, as before there was one.
  w.onerror = () => {
    w.terminate();
    if (worker === w) worker = null;
    const waiting = running
      ? [running.job, ...queue.splice(0)]
      : queue.splice(0);
    if (running) clearTimeout(running.timer);
    running = null;
    for (const job of waiting) job.resolve("draw");
  };
  return w;
}

function pump(): void {
  if (running || queue.length === 0) return;
  worker ??= startWorker();
  if (!ready) return;
  const job = queue.shift()!;
  const id = nextId++;
  // The clock runs from the moment the worker has the formula: starting it is not drawing.
  const timer = setTimeout(() => {
    if (running?.id !== id) return;
    running = null;
    worker?.terminate();
    worker = null;
    job.resolve("too-slow");
    pump();
  }, DRAW_LIMIT_MS);
  running = { id, job, timer };
  worker.postMessage({ id, latex: job.latex, display: job.display });
}

/**
 * Whether `latex` may be drawn on the page: at once for a formula known or
 * plainly quick, else once the worker has tried it.
 */
export function drawVerdict(
  latex: string,
  display: boolean,
): Verdict | Promise<Verdict> {
  const known = verdicts.get(latex);
  if (known) return known;
  if (plainlyQuick(latex) || typeof Worker === "undefined") return "draw";
  const asked = new Promise<Verdict>((resolve) => {
    queue.push({ latex, display, resolve });
    pump();
  }).then((verdict) => {
    verdicts.set(latex, verdict);
    return verdict;
  });
  verdicts.set(latex, asked);
  return asked;
}
