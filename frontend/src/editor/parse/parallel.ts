// Reads a note's pieces in a few workers while the page goes on. What the
// workers have not brought when the page needs it (a flush, workers that are
// slow to start or gone) is read on the page, cut the same way.

import type { Root } from "mdast";
import { addTime } from "../openTimes";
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
import type { WorkerAnswer, WorkerJob } from "./protocol";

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

/** Starts `body`'s job in every worker; answers its number, or null without workers. */
function startJob(
  body: string,
  math: boolean,
  listen: (answer: WorkerAnswer) => void,
): number | null {
  const all = workers();
  if (!all) return null;
  const job = nextJob++;
  listeners.set(job, listen);
  all.forEach((w, part) =>
    w.postMessage({
      job,
      body,
      math,
      part,
      parts: all.length,
    } satisfies WorkerJob),
  );
  return job;
}

function endJob(job: number | null): void {
  if (job === null || !listeners.delete(job)) return;
  for (const w of pool ?? []) w.postMessage({ cancel: job });
}

/** The pieces of one note's body, read in the workers, or on the page where they are not there in time. */
export class NoteReader {
  private readonly arrivedPieces: (ReadPiece | undefined)[] = [];
  private readonly taken = new Set<number>();
  private count: number | null = null;
  private failed = false;
  private job: number | null;
  /** How many workers read the note: the note is cut for them. */
  private readonly parts: number;
  private waiting: (() => void)[] = [];
  /** The page's own cutting, once a piece must be read here. */
  private cuts: Generator<PieceCut> | null = null;
  private readonly cutsHere: PieceCut[] = [];
  private readonly startedAt = performance.now();

  /** `math`: whether the note is read with the formula syntax. */
  constructor(
    readonly body: string,
    math: boolean,
  ) {
    this.parts = workers()?.length ?? 1;
    stopWarming();
    this.job = startJob(body, math, (answer) => this.answer(answer));
    this.failed = this.job === null;
  }

  private answer(answer: WorkerAnswer): void {
    if ("piece" in answer) {
      addTime("worker parse", answer.ms);
      const { index } = answer.piece;
      if (!this.taken.has(index)) this.arrivedPieces[index] ??= answer.piece;
    } else if ("count" in answer) {
      this.count ??= answer.count;
      this.endWhenTaken();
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

  /** Whether the note is known to have no piece `index`. */
  ended(index: number): boolean {
    return this.count !== null && index >= this.count;
  }

  /** Settles once piece `index` has arrived, the note is known to end before it, or it is to be read here. */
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
   * The first piece: from the workers, or read here when they have not brought
   * it within `patienceMs` of the reader's start (still starting, or busy).
   */
  async first(patienceMs: number): Promise<ReadPiece> {
    await this.patiently(this.wait(0), patienceMs);
    return this.take(0)!;
  }

  /** Every piece, as `first` has the first. */
  async all(patienceMs: number): Promise<ReadPiece[]> {
    await this.patiently(
      this.waitFor(() => this.failed || this.arrivedFrom(0).toEnd),
      patienceMs,
    );
    const pieces: ReadPiece[] = [];
    for (let piece = this.take(0); piece; piece = this.take(pieces.length))
      pieces.push(piece);
    return pieces;
  }

  /** Waits for `arrival`, but no longer than `patienceMs` from the reader's start. */
  private async patiently(
    arrival: Promise<void>,
    patienceMs: number,
  ): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const waitFrom = performance.now();
    await Promise.race([
      arrival,
      new Promise<void>(
        (resolve) =>
          (timer = setTimeout(resolve, this.startedAt + patienceMs - waitFrom)),
      ),
    ]);
    clearTimeout(timer);
    addTime("parse wait", performance.now() - waitFrom);
  }

  /** Piece `index`, as it arrived or read here now; null when the note has none. */
  take(index: number): ReadPiece | null {
    if (this.ended(index)) return null;
    const arrived = this.arrivedPieces[index];
    this.arrivedPieces[index] = undefined;
    this.taken.add(index);
    const piece = arrived ?? this.readHere(index);
    this.endWhenTaken();
    return piece;
  }

  /** Ends the job once every piece has been taken. */
  private endWhenTaken(): void {
    if (this.count !== null && this.taken.size >= this.count) this.end();
  }

  /** Stops the workers' share of the job: every piece is in, or no longer wanted. */
  end(): void {
    endJob(this.job);
    this.job = null;
  }

  private readHere(index: number): ReadPiece | null {
    this.cuts ??= pieceCuts(this.body, this.parts);
    while (this.cutsHere.length <= index) {
      const next = this.cuts.next();
      if (next.done) {
        this.count = this.cutsHere.length;
        return null;
      }
      this.cutsHere.push(next.value);
    }
    return pieceText(this.cutsHere[index]);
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
let warming: number | null = null;

/** Starts the workers and has them read a sample, so the first note finds them ready. */
export function warmParsers(): void {
  if (warmed || typeof Worker === "undefined") return;
  warmed = true;
  const round = (left: number) => {
    if (left === 0) return;
    let pieces = 0;
    let count: number | null = null;
    const job = startJob(WARM_UP, false, (answer) => {
      if ("piece" in answer) pieces += 1;
      else if ("count" in answer) count = answer.count;
      else return endJob(job);
      if (count !== null && pieces >= count) {
        endJob(job);
        round(left - 1);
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
