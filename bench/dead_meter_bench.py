#!/usr/bin/env python3
"""What a dead meter costs a line once it is being skipped.

One line of paced simulated meters (the built-in simulated meter at the
line's rate, --sim-pace), sweeps back to back: slaves 1-4 with slave 3 never
answering (--sim-fault timeout:slave=3), against the same line with slave 3
left out (--slave 1,2,4). The figure is the runner's own median sweep at exit
("line line1: sweeps N, ... sweep median X ms"); after --skip-after rounds
(5 by default) the dead meter is asked only every 10th sweep, so the median
sweep of a long enough run is one without it.

  bench/dead_meter_bench.py HOST [--baud 9600] [--sweeps 40]
Goal: the median sweep with the dead meter within 5 % of the line without it."""
import argparse
import re
import subprocess
import sys

parser = argparse.ArgumentParser()
parser.add_argument("host")
parser.add_argument("--baud", type=int, default=9600)
parser.add_argument("--sweeps", type=int, default=40)
args = parser.parse_args()

GOAL = 1.05
SWEEP = re.compile(r"line line1: sweeps (\d+),.* sweep median ([0-9.]+) ms")


def median_sweep_ms(slaves, faults):
    command = [args.host, "--sim-pace", "--sim-static", "--interval", "0", "--baud", str(args.baud),
               "--rounds", str(args.sweeps), "--slave", slaves] + faults
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=3600)
    match = SWEEP.search(run.stderr)
    if not match:
        sys.exit("no sweep figures from %s:\n%s" % (" ".join(command), run.stderr))
    return float(match.group(2))


without = median_sweep_ms("1,2,4", [])
dead = median_sweep_ms("1-4", ["--sim-fault", "timeout:slave=3"])
ratio = dead / without
print("  dead meter (slave 3 of 4, %d sweeps at %d baud 8N1): median sweep %.3f ms, without it %.3f ms; "
      "ratio %.4f, goal <= %.2f: %s" % (args.sweeps, args.baud, dead, without, ratio, GOAL,
                                        "met" if ratio <= GOAL else "NOT met"))
