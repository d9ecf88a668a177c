// Reads a note's pieces in a few workers while the page goes on. The page cuts
// the note once and gives each worker only its share of the pieces. What the
// workers have not begun when the page needs it (a flush, workers that are slow
// to start or gone) is read on the page, and left out of the worker's share; a
// piece a worker has begun is waited for, never read twice.

import type { Root } from "mdast";
import { addTime, timed } from "../openTimes";
import { type Chunk, splitForLoading } from "./chunks";
import {
  FIRST_PIECE_CHARS,
  PIECE_CHARS,
  PIECES_MIN_CHARS,
  pieceCuts,
  pieceText,
  type PieceCut,
  type PieceText,
} from "./pieces";
import type { WorkerAnswer, WorkerMessage } from "./protocol";

/** A piece to become document blocks: its tree is absent when it is to be parsed on the page. */
export type ReadPiece = PieceText & { tree?: Root };

const threads = () =>
  Math.min(4, Math.max(1, (navigator.hardwareConcurrency || 2) - 1));

let pool: Worker[] | null = null;
let nextJob = 1;
const listeners = new Map<number, (answer: WorkerAnswer) => void>();

function failAll(reason: string): void {
  pool = null;
  for (const [job, listen] of [...listeners]) listen({ job, error: reason });
}

function workers(): Worker[] | null {
  if (pool) return pool;
  if (typeof Worker === "undefined") return null;
  try {
    pool = Array.from({ length: threads() }, () => {
      const w = new Worker(new URL("./parseWorker.ts", import.meta.url), {
        type: "module",
      });
      w.onmessage = (e: MessageEvent<WorkerAnswer>) => {
        const start = performance.now();
        const answer = e.data;
        addTime("receive", performance.now() - start);
        listeners.get(answer.job)?.(answer);
      };
      w.onerror = (e) => failAll(e.message || "a parse worker failed");
      return w;
    });
  } catch (err) {
    console.warn("[editor] parse workers are not available:", err);
    return null;
  }
  return pool;
}

/** The worker of `all` that reads piece `index`. */
const workerOf = (all: Worker[], index: number) => all[index % all.length];

/** A job of reading `cuts`, each worker given its share; null without workers. */
interface Job {
  job: number;
  workers: Worker[];
}

function startJob(
  cuts: PieceCut[],
  math: boolean,
  listen: (answer: WorkerAnswer) => void,
): Job | null {
  const all = workers();
  if (!all) return null;
  const job = nextJob++;
  listeners.set(job, listen);
  all.forEach((w) => {
    const share = cuts.filter((cut) => workerOf(all, cut.index) === w);
    if (share.length > 0)
      w.postMessage({ job, math, cuts: share } satisfies WorkerMessage);
  });
  return { job, workers: all };
}

function endJob(job: Job | null): void {
  if (job === null || !listeners.delete(job.job)) return;
  for (const w of job.workers)
    w.postMessage({ cancel: job.job } satisfies WorkerMessage);
}

/** The pieces of one note's body, read in the workers, or on the page where they are not begun in time. */
export class NoteReader {
  private readonly cuts: PieceCut[];
  private readonly arrivedPieces: (ReadPiece | undefined)[] = [];
  /** The pieces a worker has begun. */
  private readonly begun = new Set<number>();
  private readonly taken = new Set<number>();
  private failed = false;
  private job: Job | null;
  private waiting: (() => void)[] = [];
  private readonly startedAt = performance.now();

  /** `math`: whether the note is read with the formula syntax. */
  constructor(
    readonly body: string,
    math: boolean,
  ) {
    const parts = workers()?.length ?? 1;
    stopWarming();
    this.cuts = timed("text", () => [...pieceCuts(body, parts)]);
    this.job = startJob(this.cuts, math, (answer) => this.answer(answer));
    this.failed = this.job === null;
  }

  private answer(answer: WorkerAnswer): void {
    if ("reading" in answer) this.begun.add(answer.reading);
    else if ("piece" in answer) {
      addTime("worker parse", answer.ms);
      const { index } = answer.piece;
      if (!this.taken.has(index)) this.arrivedPieces[index] ??= answer.piece;
    } else {
      console.warn(
        "[editor] reading in the parse workers failed, reading here:",
        answer.error,
      );
      this.failed = true;
      this.end();
    }
    for (const wake of this.waiting.splice(0)) wake();
  }

  /** Whether piece `index` is here to take. */
  arrived(index: number): boolean {
    return this.arrivedPieces[index] !== undefined;
  }

  /** Whether piece `index` can be taken without waiting: it arrived, or it is to be read here. */
  ready(index: number): boolean {
    return this.failed || this.arrived(index);
  }

  /**
   * The characters of the pieces from `index` on that have arrived one after
   * the other, and whether they reach the note's end.
   */
  arrivedFrom(index: number): { chars: number; toEnd: boolean } {
    let chars = 0;
    let at = index;
    for (; this.arrivedPieces[at] !== undefined; at += 1)
      chars += this.arrivedPieces[at]!.text.length;
    return { chars, toEnd: this.ended(at) };
  }

  /** Whether the note has no piece `index`. */
  ended(index: number): boolean {
    return index >= this.cuts.length;
  }

  /** Settles once piece `index` has arrived, the note ends before it, or it is to be read here. */
  wait(index: number): Promise<void> {
    return this.waitFor(
      () => this.arrived(index) || this.ended(index) || this.failed,
    );
  }

  /** Settles once `ready` holds, checked as each answer comes. */
  waitFor(ready: () => boolean): Promise<void> {
    if (ready()) return Promise.resolve();
    return new Promise((resolve) => {
      const check = () => {
        if (ready()) resolve();
        else this.waiting.push(check);
      };
      this.waiting.push(check);
    });
  }

  /**
   * The first piece: from the workers, or read here when no worker has begun
   * it within `patienceMs` of the reader's start (still starting, or busy).
   */
  async first(patienceMs: number): Promise<ReadPiece> {
    await this.patiently([0], patienceMs);
    return this.take(0)!;
  }

  /** Every piece, as `first` has the first. */
  async all(patienceMs: number): Promise<ReadPiece[]> {
    await this.patiently(
      this.cuts.map((cut) => cut.index),
      patienceMs,
    );
    return this.cuts.map((cut) => this.take(cut.index)!);
  }

  /**
   * Waits for the pieces `indices`, but no longer than `patienceMs` from the
   * reader's start for those no worker has begun by then.
   */
  private async patiently(
    indices: number[],
    patienceMs: number,
  ): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waitFrom = performance.now();
    const here = (wanted: (index: number) => boolean) => () =>
      this.failed ||
      indices.every((index) => this.arrived(index) || wanted(index));
    await Promise.race([
      this.waitFor(here(() => false)),
      new Promise<void>(
        (resolve) =>
          (timer = setTimeout(resolve, this.startedAt + patienceMs - waitFrom)),
      ),
    ]);
    clearTimeout(timer);
    await this.waitFor(here((index) => !this.begun.has(index)));
    addTime("parse wait", performance.now() - waitFrom);
  }

  /** Piece `index`, as it arrived or read here now; null when the note has none. */
  take(index: number): ReadPiece | null {
    if (this.ended(index)) return null;
    const arrived = this.arrivedPieces[index];
    this.arrivedPieces[index] = undefined;
    this.taken.add(index);
    if (!arrived && this.job)
      workerOf(this.job.workers, index).postMessage({
        cancel: this.job.job,
        index,
      } satisfies WorkerMessage);
    const piece = arrived ?? pieceText(this.cuts[index]);
    if (this.taken.size >= this.cuts.length) this.end();
    return piece;
  }

  /** Stops the workers' share of the job: every piece is in, or no longer wanted. */
  end(): void {
    endJob(this.job);
    this.job = null;
  }
}

// What the workers read while the page is idle: every kind of block and span, so
// the script engine has compiled the parser before the first note arrives.
const WARM_UP = Array.from(
  { length: 100 },
  (_, i) =>
    `## Section ${i}\n\nText with **bold**, *emphasis*, \`code\`, ~~gone~~, a [link](https://x.example/${i}), [[Note ${i}]] and https://auto.example.\n` +
    `A second line.\n\n- item\n- [ ] task\n  1. nested\n\n> quote\n\n\`\`\`js\nlet a = ${i};\n\`\`\`\n\n| a | b |\n| - | :-: |\n| 1 | 2 |\n\n<b>html</b>\n\n`,
).join("");
const WARM_UP_ROUNDS = 3;

let warmed = false;
/** The sample's job while the workers read it; a note's job stops it. */
let warming: Job | null = null;

/** Starts the workers and has them read a sample, so the first note finds them ready. */
export function warmParsers(): void {
  if (warmed) return;
  const parts = workers()?.length;
  if (!parts) return;
  warmed = true;
  const cuts = [...pieceCuts(WARM_UP, parts)];
  const round = (left: number) => {
    if (left === 0) return;
    let pieces = 0;
    const job = startJob(cuts, false, (answer) => {
      if ("reading" in answer) return;
      if ("error" in answer || ++pieces >= cuts.length) {
        endJob(job);
        if (!("error" in answer)) round(left - 1);
      }
    });
    warming = job;
  };
  round(WARM_UP_ROUNDS);
}

/** Ends the sample's reading, and any still to come: a note wants the workers, and warms them itself. */
function stopWarming(): void {
  warmed = true;
  endJob(warming);
  warming = null;
}

/** The pieces a note's body is read in, or null when it is read as one. */
export function loadingPieces(body: string): Chunk[] | null {
  return body.length < PIECES_MIN_CHARS
    ? null
    : splitForLoading(body, FIRST_PIECE_CHARS, PIECE_CHARS);
}
