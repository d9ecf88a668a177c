// How long the browser and desktop suites wait before they give up.
//
// A test waits for the condition it means (an element, a state, a file's content),
// never for a fixed time: a wait that holds ends as soon as it holds, so a deadline
// only ends a wait that would otherwise never end, naming what it waited for. Each
// suite has one base deadline for a wait and one for a whole test, both for a machine
// whose cores are free, and every deadline is stretched by the slow factor:
//
//   QUILLORY_TEST_SLOW (a number of 1 or more, for a machine that many times slower
//   than a usual one; 1 when unset) times the machine's load per core at the moment
//   (the one-minute load average over the cores this process may run on, never
//   under 1).
//
// A deadline reads the factor as its wait goes (`Deadline`), so a machine that grows
// busy midway gives the wait that much longer. The libraries' own deadlines are never
// left in force: the browser's calls, the desktop driver's requests, `expect.poll` and
// a whole test are each bounded by a `Deadline` (e2e/test-deadlines.ts, e2e/browser.ts,
// e2e/desktop/webdriver.ts).
//
// The script tests take theirs the same way from backend/tests/deadline.bash.

import { AsyncLocalStorage } from "node:async_hooks";
import { appendFileSync } from "node:fs";
import { availableParallelism, loadavg } from "node:os";
import { basename } from "node:path";

export type Suite = "browser" | "desktop";

// One wait, and one test with its waits (a hook too), on a free machine.
const BASE: Record<Suite, { waitMs: number; testMs: number }> = {
  browser: { waitMs: 20_000, testMs: 90_000 },
  desktop: { waitMs: 30_000, testMs: 180_000 },
};

function setFactor(): number {
  const text = process.env.QUILLORY_TEST_SLOW;
  if (text === undefined || text === "") return 1;
  const value = Number(text);
  if (!Number.isFinite(value) || value < 1)
    throw new Error(
      `QUILLORY_TEST_SLOW must be a number of 1 or more, not "${text}"`,
    );
  return value;
}

/** How many times slower than a free machine this one runs now. */
export function slowFactor(): number {
  return setFactor() * Math.max(1, loadavg()[0] / availableParallelism());
}

/** `ms` on a free machine, as it is here now. */
export function stretch(ms: number): number {
  return Math.ceil(ms * slowFactor());
}

/** The suite's deadline for one wait on a free machine, for a `Deadline` to stretch. */
export function baseWaitMs(suite: Suite): number {
  return BASE[suite].waitMs;
}

/** The suite's deadline for one test on a free machine, for a `Deadline` to stretch. */
export function baseTestMs(suite: Suite): number {
  return BASE[suite].testMs;
}

// Test options carry how many usual tests long a test is (see `long`).
declare module "vitest" {
  interface TaskMeta {
    deadlineTimes?: number;
  }
}

/**
 * Options for a test (or a describe block) known to take `times` as long as a usual
 * one: its whole-test deadline is that many times the suite's, stretched as it runs.
 * `it(name, longTest(2), async () => ...)`.
 */
export const longTest = (times: number) => ({ meta: { deadlineTimes: times } });

// Set while a test runs work that is meant to take however long it takes.
const openEnded = new AsyncLocalStorage<true>();

/**
 * Runs `work` with no deadline of its own for each wait in it (a step the test itself
 * slows without bound, such as a page it starves): those waits end when what they
 * wait for holds, bounded only by the whole test's deadline, and the run's account
 * lists them apart from the waits that have deadlines.
 */
export function withoutWaitDeadlines<T>(work: () => Promise<T>): Promise<T> {
  return openEnded.run(true, work);
}

/**
 * A deadline `baseMs` after its start on a free machine. It reads the slow factor at
 * each check and keeps the largest seen, so a wait that the machine slows midway is
 * given that much longer, and a deadline never draws nearer. Made inside
 * `withoutWaitDeadlines`, it never passes.
 */
export class Deadline {
  private readonly start = Date.now();
  private factor = slowFactor();
  private readonly open = openEnded.getStore() === true;

  constructor(private readonly baseMs: number) {}

  /**
   * How long a poll under this deadline rests before it asks again: 25 ms at first,
   * longer as the wait goes on (up to 250 ms), so that waits a busy machine draws out
   * do not make it busier by asking forty times a second.
   */
  get pollMs(): number {
    return Math.min(250, 25 + Math.floor(this.elapsedMs / 20));
  }

  /** The deadline as it stands, in ms from the start. */
  get limitMs(): number {
    return Math.ceil(this.baseMs * this.factor);
  }

  get elapsedMs(): number {
    return Date.now() - this.start;
  }

  passed(): boolean {
    this.factor = Math.max(this.factor, slowFactor());
    return !this.open && this.elapsedMs > this.limitMs;
  }

  /**
   * Notes the wait this deadline bounded, ended now, for the run's account of its
   * longest waits (see `noteWait`).
   */
  ended(suite: Suite, what: string): void {
    this.passed();
    noteWait(suite, what, this.elapsedMs, this.open ? 0 : this.limitMs);
  }

  /**
   * A promise that rejects with `timedOut(what)` once the deadline has passed (checked
   * every `everyMs`), and a function that stops it.
   */
  expiry(
    what: () => string,
    everyMs = 100,
  ): {
    expired: Promise<never>;
    stop: () => void;
  } {
    let timer: NodeJS.Timeout | undefined;
    const expired = new Promise<never>((_, reject) => {
      timer = setInterval(() => {
        if (!this.passed()) return;
        clearInterval(timer);
        reject(new Error(this.timedOut(what())));
      }, everyMs);
    });
    // A wait that ends first leaves this one unheard.
    expired.catch(() => undefined);
    return { expired, stop: () => clearInterval(timer) };
  }

  /** The failure of a wait for `what` that this deadline ended. */
  timedOut(what: string): string {
    return `timed out after ${this.elapsedMs} ms waiting for ${what} (its deadline: ${this.baseMs} ms on a free machine, ${this.limitMs} ms at the load seen)`;
  }
}

// The longest wait of this process so far, as a share of its deadline, and the
// longest with no deadline of its own, in ms.
let longest = 0;
let longestOpen = 0;

/** The test whose waits are noted now (its file and name), set as each one starts. */
export const waitsOf = { test: "" };

/**
 * Notes a wait that took `elapsedMs` of a deadline that stood at `limitMs` when it
 * ended (0: a wait with no deadline of its own). The test run (./quillory.sh test)
 * names a file in QUILLORY_WAIT_LOG, where each process adds a line for every wait
 * that came nearer its deadline than any before it, and for every wait with none
 * that took longer than any such before it; the run prints each suite's nearest, and
 * its longest with no deadline, at its end.
 */
export function noteWait(
  suite: Suite,
  what: string,
  elapsedMs: number,
  limitMs: number,
): void {
  const file = process.env.QUILLORY_WAIT_LOG;
  if (!file || elapsedMs < 100) return;
  if (limitMs === 0) {
    if (elapsedMs <= longestOpen) return;
    longestOpen = elapsedMs;
  } else {
    const share = elapsedMs / limitMs;
    if (share <= longest) return;
    longest = share;
  }
  const test = waitsOf.test || basename(process.argv[1] ?? "");
  // One short line a write: lines of processes side by side never mix.
  const line = [suite, elapsedMs, limitMs, test, what.replace(/\s+/g, " ")]
    .join("\t")
    .slice(0, 400);
  appendFileSync(file, `${line}\n`);
}
