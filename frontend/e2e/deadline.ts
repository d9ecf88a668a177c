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
// The script tests take theirs the same way from backend/tests/deadline.bash.

import { availableParallelism, loadavg } from "node:os";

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

/** The suite's deadline for one wait, stretched. */
export function waitMs(suite: Suite): number {
  return stretch(BASE[suite].waitMs);
}

/** The suite's deadline for one test (`times` that for a test known to be long), stretched. */
export function testMs(suite: Suite, times = 1): number {
  return stretch(BASE[suite].testMs * times);
}

/** The suite's wait deadline on a free machine, for a `Deadline` to stretch. */
export function baseWaitMs(suite: Suite): number {
  return BASE[suite].waitMs;
}

/**
 * A deadline `baseMs` after its start on a free machine. It reads the slow factor at
 * each check and keeps the largest seen, so a wait that the machine slows midway is
 * given that much longer, and a deadline never draws nearer.
 */
export class Deadline {
  private readonly start = Date.now();
  private factor = slowFactor();

  constructor(private readonly baseMs: number) {}

  /** The deadline as it stands, in ms from the start. */
  get limitMs(): number {
    return Math.ceil(this.baseMs * this.factor);
  }

  get elapsedMs(): number {
    return Date.now() - this.start;
  }

  passed(): boolean {
    this.factor = Math.max(this.factor, slowFactor());
    return this.elapsedMs > this.limitMs;
  }
}
