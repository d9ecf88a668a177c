// The machine under the fair editor bench: the CPU time of every thread of a set
// of processes, and how busy the cores it runs on are.

import { readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { sleep } from "./window.mjs";

/** Every thread's CPU time so far (ns, from its schedstat), by "pid/tid". */
function threadTimes(pids) {
  const times = new Map();
  for (const pid of pids) {
    let tids;
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const ns = Number(
          readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(
            " ",
          )[0],
        );
        times.set(`${pid}/${tid}`, ns);
      } catch {
        // A thread that ended meanwhile: its last reading stands.
      }
    }
  }
  return times;
}

/**
 * The CPU time the threads of some processes use between `start` and `stop`
 * (workers included): every thread's run time, read every 10 ms, so that a
 * thread that ends meanwhile is counted up to its last reading.
 */
export class CpuMeter {
  constructor(groups) {
    /** name -> process ids */
    this.groups = groups;
  }

  start() {
    const pids = Object.values(this.groups).flat();
    this.base = threadTimes(pids);
    this.last = new Map(this.base);
    const read = () => {
      for (const [key, ns] of threadTimes(pids)) this.last.set(key, ns);
    };
    this.timer = setInterval(read, 10);
    this.read = read;
  }

  /** The CPU time of each group since `start`, in ms. */
  stop() {
    clearInterval(this.timer);
    this.read();
    const used = {};
    for (const [name, pids] of Object.entries(this.groups)) {
      let ns = 0;
      for (const [key, now] of this.last)
        if (pids.includes(Number(key.split("/")[0])))
          ns += now - (this.base.get(key) ?? 0);
      used[name] = ns / 1e6;
    }
    return used;
  }
}

/** The cores this process may run on (its affinity, as `taskset` set it). */
export function allowedCores() {
  const list = /Cpus_allowed_list:\s*(\S+)/.exec(
    readFileSync("/proc/self/status", "utf8"),
  )[1];
  return list.split(",").flatMap((part) => {
    const [from, to = from] = part.split("-").map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
}

/** Busy and total jiffies of each core, from /proc/stat. */
function coreTicks() {
  const ticks = new Map();
  for (const line of readFileSync("/proc/stat", "utf8").split("\n")) {
    const m = /^cpu(\d+) (.*)$/.exec(line);
    if (!m) continue;
    const f = m[2].split(" ").map(Number);
    const total = f.slice(0, 8).reduce((a, b) => a + b, 0);
    ticks.set(Number(m[1]), { busy: total - f[3] - f[4], total });
  }
  return ticks;
}

/** How busy `cores` are over `ms` (0 to 1). */
export async function coresBusy(cores, ms = 2000) {
  const before = coreTicks();
  await sleep(ms);
  const after = coreTicks();
  let busy = 0;
  let total = 0;
  for (const core of cores) {
    busy += after.get(core).busy - before.get(core).busy;
    total += after.get(core).total - before.get(core).total;
  }
  return total === 0 ? 0 : busy / total;
}

/** The load averages and how busy the bench's cores were over the last look. */
export const loadLine = (busy) =>
  `load ${loadavg()
    .map((x) => x.toFixed(1))
    .join(
      " ",
    )} (1, 5, 15 min); cores ${compactCores(allowedCores())} ${(busy * 100).toFixed(0)}% busy`;

const compactCores = (cores) =>
  cores.length > 1 && cores.at(-1) - cores[0] === cores.length - 1
    ? `${cores[0]}-${cores.at(-1)}`
    : cores.join(",");

/**
 * Waits, at most `limitMs`, for the bench's cores to be at most `quiet` busy
 * (over two seconds); answers whether they were, and the last look.
 */
export async function waitForQuiet(quiet, limitMs) {
  const cores = allowedCores();
  const until = Date.now() + limitMs;
  for (;;) {
    const busy = await coresBusy(cores);
    if (busy <= quiet) return { quiet: true, busy };
    if (Date.now() >= until) return { quiet: false, busy };
  }
}
