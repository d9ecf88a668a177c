// The note's reader and its parse workers: each worker is sent only its share
// of the pieces the page cut, and a piece is read once, by a worker or by the
// page, never by both.

import type { Root } from "mdast";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PieceCut } from "../src/editor/parse/pieces";
import type {
  WorkerAnswer,
  WorkerJob,
  WorkerMessage,
} from "../src/editor/parse/protocol";

/** A worker that keeps what the page sends it and answers only when told. */
class FakeWorker {
  static made: FakeWorker[] = [];
  readonly got: WorkerMessage[] = [];
  onmessage: ((e: { data: WorkerAnswer }) => void) | null = null;
  onerror: unknown = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(message: WorkerMessage) {
    this.got.push(message);
  }
  get jobs(): WorkerJob[] {
    return this.got.filter((m): m is WorkerJob => "cuts" in m);
  }
  answer(data: WorkerAnswer) {
    this.onmessage!({ data });
  }
  /** Sends piece `cut` as read, with a tree the test can tell apart. */
  send(cut: PieceCut, tree: Root) {
    const { job } = this.jobs.at(-1)!;
    this.answer({
      job,
      piece: {
        index: cut.index,
        offset: cut.offset,
        text: cut.source,
        lead: 0,
        replaced: [],
        tree,
      },
      ms: 1,
    });
  }
}

const section = (i: number) =>
  `# Section ${i}\n\n${"Some words of the note. ".repeat(40)}\n\n`;
const longNote = Array.from({ length: 60 }, (_, i) => section(i)).join("");

/** The reader's module afresh, with two fake workers in its pool. */
async function reader(body: string) {
  vi.resetModules();
  const { NoteReader } = await import("../src/editor/parse/parallel");
  const reader = new NoteReader(body, false);
  return { reader, workers: FakeWorker.made };
}

const cutsOf = (w: FakeWorker) => w.jobs.flatMap((job) => job.cuts);
const tree = (): Root => ({ type: "root", children: [] });

beforeEach(() => {
  FakeWorker.made = [];
  vi.stubGlobal("Worker", FakeWorker);
  vi.stubGlobal("navigator", { hardwareConcurrency: 3 });
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the note's reader with its parse workers", () => {
  it("sends each worker only its share of the pieces, which together are the note", async () => {
    const { workers } = await reader(longNote);
    expect(workers).toHaveLength(2);
    const all = workers.flatMap(cutsOf).sort((a, b) => a.index - b.index);
    expect(all.length).toBeGreaterThan(2);
    expect(all.map((cut) => cut.source).join("")).toBe(longNote);
    workers.forEach((w, part) =>
      expect(cutsOf(w).map((cut) => cut.index % 2)).toEqual(
        cutsOf(w).map(() => part),
      ),
    );
  });

  it("takes a piece a worker has begun from it, however late, and never reads it again", async () => {
    const { reader: r, workers } = await reader(longNote);
    workers[0].answer({ job: workers[0].jobs[0].job, reading: 0 });
    const first = r.first(500);
    await vi.advanceTimersByTimeAsync(2000);
    const late = tree();
    workers[0].send(cutsOf(workers[0])[0], late);
    expect((await first).tree).toBe(late);
    expect(workers[0].got.filter((m) => "cancel" in m)).toEqual([]);
  });

  it("reads here a piece no worker has begun within its patience, and takes it out of the worker's share", async () => {
    const { reader: r, workers } = await reader(longNote);
    const first = r.first(500);
    await vi.advanceTimersByTimeAsync(500);
    const piece = await first;
    expect(piece.tree).toBeUndefined();
    expect(piece.offset).toBe(0);
    const { job } = workers[0].jobs[0];
    expect(workers[0].got).toContainEqual({ cancel: job, index: 0 });
    // A piece flushed before its worker brought it is read here too, and left out there.
    expect(r.take(1)!.tree).toBeUndefined();
    expect(workers[1].got).toContainEqual({ cancel: job, index: 1 });
  });

  it("reads a short note whole from the workers' pieces, and ends the job once all are in", async () => {
    const short = longNote.slice(0, 8000);
    const { reader: r, workers } = await reader(short);
    const all = r.all(500);
    for (const w of workers) for (const cut of cutsOf(w)) w.send(cut, tree());
    const pieces = await all;
    expect(pieces.map((p) => p.text).join("")).toBe(short);
    expect(pieces.every((p) => p.tree)).toBe(true);
    for (const w of workers)
      expect(w.got.at(-1)).toEqual({ cancel: w.jobs[0].job });
  });
});
