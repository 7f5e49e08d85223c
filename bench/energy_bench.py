#!/usr/bin/env python3
"""A month of history in seconds, and a month's daily report from it.

1. `adw300-host simulate-history --store FILE --days D --interval 1m --slave 1-M`:
   rounds written per second of wall-clock time (goal >= 100 000).
2. `adw300-host report --store FILE --every day --format csv` over that store:
   rounds read per CPU second of the process (goal >= 200 000); beside it,
   what `export --format csv` of every meter costs (the same rounds read
   out, without a single kWh added up).

  bench/energy_bench.py HOST WORKDIR [--days 30] [--meters 32]
The defaults are the goal's case: 30 days of 1-minute rounds of 32 meters,
1 382 400 rounds."""
import argparse
import os
import resource
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("host")
parser.add_argument("work")
parser.add_argument("--days", type=int, default=30)
parser.add_argument("--meters", type=int, default=32)
args = parser.parse_args()

HISTORY_GOAL = 100_000
REPORT_GOAL = 200_000


def verdict(ok):
    return "met" if ok else "NOT met"


def run(command):
    """Runs `command` with its output thrown away; wall seconds and CPU seconds of the child."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=3600)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s: status %d\n%s" % (" ".join(command), done.returncode, done.stderr))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


os.makedirs(args.work, exist_ok=True)
store = os.path.join(args.work, "history.sqlite")
for suffix in ("", "-wal", "-shm"):
    if os.path.exists(store + suffix):
        os.remove(store + suffix)
rounds = args.days * 24 * 60 * args.meters

wall, cpu = run([args.host, "simulate-history", "--store", store, "--days", str(args.days), "--interval", "1m",
                 "--slave", "1-%d" % args.meters])
rate = rounds / wall
print("  simulate-history, %d days of 1-minute rounds of %d meters (%d rounds): %.1f s wall, %.1f s CPU; "
      "%.0f rounds/s, goal >= %d: %s" % (args.days, args.meters, rounds, wall, cpu, rate, HISTORY_GOAL,
                                         verdict(rate >= HISTORY_GOAL)))

wall, cpu = run([args.host, "report", "--store", store, "--every", "day", "--format", "csv"])
rate = rounds / cpu
print("  report --every day over them: %.1f s CPU (%.1f s wall); %.0f rounds per CPU second, goal >= %d: %s"
      % (cpu, wall, rate, REPORT_GOAL, verdict(rate >= REPORT_GOAL)))

export_cpu = 0.0
for slave in range(1, args.meters + 1):
    _, cpu = run([args.host, "export", "--store", store, "--slave", str(slave), "--format", "csv"])
    export_cpu += cpu
print("  the same rounds through export --format csv, one meter at a time: %.1f s CPU (%.0f rounds per CPU "
      "second), before any energy is added up" % (export_cpu, rounds / export_cpu))
