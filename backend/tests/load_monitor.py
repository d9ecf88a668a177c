#!/usr/bin/env python3
"""The machine's load while the tests run, for the run's account at its end.

    load_monitor.py ROOT_PID OUT

Every two seconds until ROOT_PID ends or the monitor is told to stop (SIGTERM), it
reads the one-minute load average of the whole machine and counts the threads of
ROOT_PID and everything below it (the monitor aside) that run or wait for the disk, as the kernel counts
them for the load. Those counts are averaged the way the kernel's one-minute figure
is, so that the run's own load stands beside the machine's. OUT then holds one line:
the highest machine load, the highest own load, and the cores there are.
"""

import math
import os
import signal
import sys
import time

EVERY_S = 2.0
# The kernel's one-minute average: each sample weighs 1 - exp(-interval / 60 s).
WEIGHT = 1 - math.exp(-EVERY_S / 60)


def processes():
    """{pid: parent pid} of every process there is now."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        parents[int(entry)] = int(text[text.rindex(")") + 2 :].split()[1])
    return parents


def below(root, parents):
    """ROOT and every process below it."""
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    found, frontier = [root], [root]
    while frontier:
        frontier = [c for p in frontier for c in children.get(p, [])]
        found += frontier
    return found


def running_threads(pids):
    """How many threads of those processes run, or wait for the disk, now."""
    count = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/stat") as stat:
                    text = stat.read()
            except OSError:
                continue
            if text[text.rindex(")") + 2] in "RD":
                count += 1
    return count


def main():
    root, out = int(sys.argv[1]), sys.argv[2]
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    machine_peak = own = own_peak = 0.0
    while not stopped and os.path.exists(f"/proc/{root}"):
        with open("/proc/loadavg") as load:
            machine_peak = max(machine_peak, float(load.read().split()[0]))
        mine = [p for p in below(root, processes()) if p != os.getpid()]
        own += WEIGHT * (running_threads(mine) - own)
        own_peak = max(own_peak, own)
        with open(f"{out}.part", "w") as part:
            part.write(f"{machine_peak:.1f} {own_peak:.1f} {len(os.sched_getaffinity(0))}\n")
        os.replace(f"{out}.part", out)
        time.sleep(EVERY_S)


if __name__ == "__main__":
    main()
