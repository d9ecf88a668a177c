// The machine under the fair editor bench: the CPU time of every thread of a set
// of processes, and how busy the cores it runs on are.

import { readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { processes, sleep } from "./window.mjs";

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

/** The CPU time of every group's threads now, in ns. */
function groupTimes(groups, last) {
  const pids = Object.values(groups).flat();
  for (const [key, ns] of threadTimes(pids)) last.set(key, ns);
  const out = {};
  for (const [name, members] of Object.entries(groups)) {
    let ns = 0;
    for (const [key, now] of last)
      if (members.includes(Number(key.split("/")[0]))) ns += now;
    out[name] = ns;
  }
  return out;
}

/**
 * The CPU time the threads of some processes use between `start` and `stop`
 * (workers included): every thread's run time, read every 10 ms, so that a
 * thread that ends meanwhile is counted up to its last reading. The readings
 * are kept, to tell when the processes came to rest and what they used
 * between two moments.
 */
export class CpuMeter {
  constructor(groups) {
    /** name -> process ids */
    this.groups = groups;
  }

  start() {
    this.last = new Map();
    const base = groupTimes(this.groups, this.last);
    /** Wall-clock ms and each group's ns since the start. */
    this.trace = [{ t: wallMs(), used: zeroLike(base) }];
    const read = () => {
      const now = groupTimes(this.groups, this.last);
      const used = {};
      for (const name of Object.keys(now)) used[name] = now[name] - base[name];
      this.trace.push({ t: wallMs(), used });
    };
    this.timer = setInterval(read, 10);
    this.read = read;
  }

  /** The CPU time of each group since `start`, in ms. */
  stop() {
    clearInterval(this.timer);
    this.read();
    return this.between(-Infinity, Infinity);
  }

  /** The last reading at or before `t` (the first one when none is). */
  at(t) {
    let lo = 0;
    let hi = this.trace.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.trace[mid].t <= t) lo = mid;
      else hi = mid - 1;
    }
    return this.trace[lo];
  }

  /** Each group's CPU time between the wall-clock moments `from` and `to`, in ms. */
  between(from, to) {
    const a = this.at(from);
    const b = this.at(to);
    const out = {};
    for (const name of Object.keys(b.used))
      out[name] = (b.used[name] - a.used[name]) / 1e6;
    return out;
  }

  /**
   * Waits until `group` has used at most `share` of a core over `spanMs`,
   * from `after` (wall clock) on, but not past `limit`; answers the moment
   * that quiet span began, or null when it never came.
   */
  async restFrom(group, after, spanMs, share, limit) {
    for (let i = 0; ;) {
      const end = this.trace.at(-1).t;
      for (; i < this.trace.length; i += 1) {
        const { t } = this.trace[i];
        if (t < after) continue;
        if (t + spanMs > end) break;
        if (this.between(t, t + spanMs)[group] <= share * spanMs) return t;
      }
      if (end >= limit) return null;
      await sleep(50);
    }
  }
}

const wallMs = () => performance.timeOrigin + performance.now();
const zeroLike = (o) => Object.fromEntries(Object.keys(o).map((k) => [k, 0]));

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

/**
 * The CPU time (clock ticks, as /proc/stat counts them) of this process and
 * every process below it, with what their ended children used: the bench's
 * own work, which runs on the cores it was pinned to.
 */
function ownTicks() {
  const all = processes();
  let ticks = 0;
  for (let frontier = [process.pid]; frontier.length > 0;) {
    const members = all.filter((p) => frontier.includes(p.pid));
    for (const p of members) ticks += p.ticks;
    const next = all.filter((p) => frontier.includes(p.ppid));
    frontier = next.map((p) => p.pid);
  }
  return ticks;
}

/**
 * How much of the bench's cores other programs used between `start` and
 * `stop`: the cores' busy time less the bench's own (its pages, displays and
 * drivers run only there). Answers shares of the cores' time, 0 to 1.
 */
export class OtherWork {
  constructor(cores = allowedCores()) {
    this.cores = cores;
  }

  start() {
    this.before = { cores: coreTicks(), own: ownTicks() };
  }

  stop() {
    const after = { cores: coreTicks(), own: ownTicks() };
    let busy = 0;
    let total = 0;
    for (const core of this.cores) {
      busy += after.cores.get(core).busy - this.before.cores.get(core).busy;
      total += after.cores.get(core).total - this.before.cores.get(core).total;
    }
    const own = after.own - this.before.own;
    const share = (x) => (total === 0 ? 0 : x / total);
    return {
      others: share(Math.max(0, busy - own)),
      own: share(own),
      busy: share(busy),
    };
  }
}

/** How a span of the bench's cores was used: by other programs, by the bench. */
export const coresLine = (use) =>
  `cores ${compactCores(allowedCores())}: other programs ${(use.others * 100).toFixed(0)}%, the bench ${(use.own * 100).toFixed(0)}% of their time`;

/** The machine's load averages. */
export const loadLine = () =>
  `load ${loadavg()
    .map((x) => x.toFixed(1))
    .join(" ")} (1, 5, 15 min)`;

const compactCores = (cores) =>
  cores.length > 1 && cores.at(-1) - cores[0] === cores.length - 1
    ? `${cores[0]}-${cores.at(-1)}`
    : cores.join(",");

/**
 * Waits, at most `limitMs`, until other programs use at most `quiet` of the
 * bench's cores (over two seconds); answers whether they did, and the last look.
 */
export async function waitForQuiet(quiet, limitMs) {
  const work = new OtherWork();
  const until = Date.now() + limitMs;
  for (;;) {
    work.start();
    await sleep(2000);
    const use = work.stop();
    if (use.others <= quiet) return { quiet: true, use };
    if (Date.now() >= until) return { quiet: false, use };
  }
}
