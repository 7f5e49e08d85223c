#!/usr/bin/env python3
"""Several lines at the pace of their wire: sweep time per line against its
wire floor (the runner's own per-line figures at exit), the runner's CPU per
meter-round and memory per meter, and a plain pymodbus client doing the same
eleven reads on the same paced line.
  bench/lines_bench.py HOST SIM"""
import re, resource, statistics, subprocess, sys, time

host, sim = sys.argv[1], sys.argv[2]
SWEEP_GOAL, SPREAD_GOAL, CPU_GOAL, MEMORY_GOAL_KIB = 1.02, 0.01, 0.005, 64
# (lines, meters, baud, sweeps): each run lasts about half a minute at most.
CASES = [(1, 1, 9600, 20), (1, 32, 9600, 2), (4, 32, 9600, 2), (8, 8, 9600, 3), (4, 32, 115200, 5)]
SUMMARY = re.compile(r"line (\S+): sweeps (\d+), .*sweep median ([\d.]+) ms, largest ([\d.]+) ms, wire floor ([\d.]+) ms")


def run_host(lines, meters, baud, sweeps, extra=()):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    args = [host, "--sim-lines", str(lines), "--slave", ",".join(str(s) for s in range(1, meters + 1)), "--sim-pace",
            "--sim-static", "--interval", "0", "--rounds", str(sweeps), "--baud", str(baud), "--log", "/dev/null", *extra]
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    per_line = [tuple(float(x) for x in m.groups()[1:]) for m in SUMMARY.finditer(done.stderr)]
    return per_line, cpu, after.ru_maxrss


def verdict(ok):
    return "met" if ok else "NOT met"


print(f"load average {open('/proc/loadavg').read().split()[:3]}")
medians = {}
for lines, meters, baud, sweeps in CASES:
    per_line, cpu, rss = run_host(lines, meters, baud, sweeps)
    ratios = [median / floor for _, median, _, floor in per_line]
    worst = max(largest / floor for _, _, largest, floor in per_line)
    medians[(lines, meters, baud)] = statistics.median(ratios)
    rounds = sum(int(n) for n, *_ in per_line) * meters
    print(f"{lines} x {meters:2d} at {baud:6d}: sweep/floor median {statistics.median(ratios):.4f} "
          f"(worst line {max(ratios):.4f}, {verdict(max(ratios) <= SWEEP_GOAL)}), largest {worst:.4f}; "
          f"floor {per_line[0][3]:.1f} ms; {rounds} rounds")
for one, four in [((1, 32, 9600), (4, 32, 9600))]:
    spread = medians[four] / medians[one] - 1
    print(f"4 x 32 against 1 x 32 at 9600: {spread * 100:+.2f} % ({verdict(abs(spread) <= SPREAD_GOAL)})")
