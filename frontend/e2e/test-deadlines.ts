// The deadlines of the browser and desktop suites' tests, set up before each test
// file (their configs' setupFiles): a whole test and each `expect.poll` are bounded
// by a `Deadline`, stretched by the load as they go, in place of Vitest's own timers
// (which their configs turn off).
import { aroundEach, expect } from "vitest";
import { setTimeout as sleep } from "node:timers/promises";
import { basename } from "node:path";
import {
  Deadline,
  baseTestMs,
  baseWaitMs,
  waitsOf,
  type Suite,
} from "./deadline";

type Overrun = (test: string) => Promise<void> | void;
const overruns: Overrun[] = [];

/**
 * Runs `then` when a test of this file runs past its deadline, before the test is
 * failed (while it may still run): a shared application saves what it shows.
 */
export function whenTestOverruns(then: Overrun): void {
  overruns.push(then);
}

// The poll's options as `expect.poll` takes them; `timeout` is on a free machine.
interface PollOptions {
  interval?: number;
  timeout?: number;
  message?: string;
}

/**
 * `expect.poll(probe, options).matcher(...)`: asks `probe` again (every `interval`
 * ms when given, else as `Deadline.pollMs` says) until its answer meets the matcher (a chain of modifiers such as `.not` first),
 * giving up once a `Deadline` of `timeout` (the suite's wait by default) has passed,
 * with the matcher's own failure.
 */
function poll(suite: Suite, probe: () => unknown, options: PollOptions = {}) {
  const { interval, timeout = baseWaitMs(suite), message } = options;
  const chain = (path: PropertyKey[]): unknown =>
    new Proxy(
      {},
      {
        get(_, key) {
          if (key === "then") return undefined;
          let probeOf: unknown = expect(undefined);
          for (const k of path)
            probeOf = (probeOf as Record<PropertyKey, unknown>)[k];
          if (
            typeof (probeOf as Record<PropertyKey, unknown>)[key] !== "function"
          )
            return chain([...path, key]);
          return async (...args: unknown[]) => {
            const deadline = new Deadline(timeout);
            for (;;) {
              try {
                let assertion: unknown = expect(await probe(), message);
                for (const k of path)
                  assertion = (assertion as Record<PropertyKey, unknown>)[k];
                const matcher = (
                  assertion as Record<PropertyKey, (...a: unknown[]) => unknown>
                )[key];
                await matcher.apply(assertion, args);
                deadline.ended(suite, `expect.poll ${message ?? String(key)}`);
                return;
              } catch (err) {
                if (deadline.passed()) {
                  deadline.ended(
                    suite,
                    `expect.poll ${message ?? String(key)}`,
                  );
                  if (err instanceof Error)
                    err.message = `${err.message}\n(${deadline.timedOut("the poll to succeed")})`;
                  throw err;
                }
              }
              await sleep(interval ?? deadline.pollMs);
            }
          };
        },
      },
    );
  return chain([]);
}

/** Bounds the tests of the file that calls it (a setup file of the suite's). */
export function installTestDeadlines(suite: Suite): void {
  // The file's hooks until its first test begins.
  waitsOf.test = basename(expect.getState().testPath ?? "");
  (expect as unknown as { poll: unknown }).poll = (
    probe: () => unknown,
    options?: PollOptions,
  ) => poll(suite, probe, options);

  aroundEach(async (runTest, context) => {
    const task = context.task;
    if (task.timeout > 0)
      throw new Error(
        `"${task.name}" gives Vitest a fixed timeout (${task.timeout} ms); a test known to be long says so with longTest(N) from e2e/deadline.ts, and its deadline then stretches with the load`,
      );
    const deadline = new Deadline(
      baseTestMs(suite) * (task.meta.deadlineTimes ?? 1),
    );
    waitsOf.test = `${basename(task.file.name)}: ${task.name}`;
    const what = "the test to end";
    const { expired, stop } = deadline.expiry(() => what, 250);
    try {
      await Promise.race([
        runTest(),
        expired.catch(async (err) => {
          for (const then of overruns) await then(task.name);
          throw err;
        }),
      ]);
    } finally {
      stop();
      deadline.ended(suite, what);
    }
  }, 0);
}
