// Where the time goes while a note opens in the rich editor: the page-thread
// time of each stage, summed over the open, left as User Timing measures named
// "editor <stage>" (each open replaces the last one's), for the editor bench to
// read beside its own clock. The stages run in the order below; a stage's time
// is the time spent in it, not the time from the start.

export type OpenStage =
  /** Reading the note's text: its shape, its wikilinks, where it may be cut. */
  | "text"
  /** Syntax trees parsed on the page's thread. */
  | "parse"
  /** Waiting for syntax trees parsed in the workers (the page free meanwhile). */
  | "parse wait"
  /** The workers' own time, reading pieces (on other threads, often at once). */
  | "worker parse"
  /** Syntax trees taken from the workers' messages. */
  | "receive"
  /** The editor's remark plug-ins run over the trees. */
  | "transform"
  /** Syntax trees become document nodes, with the record of their source text. */
  | "build"
  /** Setting up the editor around its first document, its view included. */
  | "setup"
  /** Document nodes put into the view: the view's DOM, node views, decorations. */
  | "draw"
  /** Code highlighting. */
  | "highlight";

const PREFIX = "editor ";

interface OpenRecord {
  start: number;
  stages: Partial<Record<OpenStage, number>>;
}

let current: OpenRecord | null = null;

/** Starts the record of an open. */
export function openStarted(): void {
  current = { start: performance.now(), stages: {} };
}

/** Adds `ms` to a stage of the open being recorded. */
export function addTime(stage: OpenStage, ms: number): void {
  if (current) current.stages[stage] = (current.stages[stage] ?? 0) + ms;
}

/** The time of the stages running inside the one being timed, taken off its own. */
let inner = 0;

/** Runs `fn`, its time counted to `stage` (less that of the stages timed inside it). */
export function timed<T>(stage: OpenStage, fn: () => T): T {
  if (!current) return fn();
  const outer = inner;
  inner = 0;
  const start = performance.now();
  try {
    return fn();
  } finally {
    const ms = performance.now() - start;
    addTime(stage, ms - inner);
    inner = outer + ms;
  }
}

const total = (record: OpenRecord) =>
  Object.values(record.stages).reduce((a, b) => a + b, 0);

/**
 * Awaits `work`, its time from now to its end counted to `stage`, less the time
 * of the other stages meanwhile (its awaits run nothing else of the page's).
 */
export async function timedWhile<T>(
  stage: OpenStage,
  work: () => Promise<T>,
): Promise<T> {
  const record = current;
  if (!record) return work();
  const before = total(record);
  const start = performance.now();
  try {
    return await work();
  } finally {
    if (current === record)
      addTime(stage, performance.now() - start - (total(record) - before));
  }
}

/** Ends the record: the note is whole in the editor. Each stage becomes a measure. */
export function openEnded(): void {
  const record = current;
  current = null;
  if (!record || typeof performance.measure !== "function") return;
  try {
    for (const entry of performance.getEntriesByType("measure"))
      if (entry.name.startsWith(PREFIX)) performance.clearMeasures(entry.name);
    performance.measure(`${PREFIX}open`, {
      start: record.start,
      end: performance.now(),
    });
    for (const [stage, ms] of Object.entries(record.stages))
      performance.measure(`${PREFIX}${stage}`, {
        start: record.start,
        duration: ms,
      });
  } catch {
    // A page without User Timing's options keeps no record.
  }
}
