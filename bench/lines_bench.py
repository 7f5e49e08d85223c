#!/usr/bin/env python3
"""Several lines at the pace of their wire, and what the runner costs to drive them.

1. Sweep time per line against its wire floor (the runner's own per-line
   figures at exit), lines of meters paced by the built-in simulated meter
   (--sim-lines), sweeps back to back.
2. The runner's CPU per meter-round and resident memory per meter at 4 lines
   x 32 meters, 9600 baud: the meters are adw300-sim processes of their own
   (one per line, on a pseudo-terminal), so only adw300-host is measured
   (wait4 on it alone, its VmRSS sampled while it runs); once with JSON
   output, once with every output on (--store, --listen with one client
   fetching /metrics every second, --mqtt to a mosquitto broker on a free
   loopback port). The same at 4 x 1 gives what one more meter costs; the
   4 x 32 run of part 1 (meters inside the runner) is shown beside.
3. A peer: a plain pymodbus client doing the same eleven reads per round as
   the plug-in, against the same paced adw300-sim, rounds back to back;
   our median round against its median round at 9600 and 115200 baud.

  bench/lines_bench.py HOST SIM WORKDIR [--tiny]
Prints one line per figure with its verdict; the lines starting "  " are the
summary that scripts/bench repeats. --tiny runs every part once with a few
meters at 115200 baud (a smoke run of seconds; its figures mean nothing)."""
import argparse
import collections
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("host")
parser.add_argument("sim")
parser.add_argument("work")
parser.add_argument("--tiny", action="store_true", help="every part once, with a few meters (a smoke run)")
parser.add_argument("--cost-only", action="store_true", help="part 2 alone: the runner's CPU and memory per meter")
options = parser.parse_args()
host, sim, work = options.host, options.sim, options.work
SWEEP_GOAL = 1.02       # a line's median sweep against its wire floor
SPREAD_GOAL = 0.01      # 4 lines' median sweep/floor against 1 line's
CPU_GOAL = 0.005        # CPU per meter-round against that round's wire floor
MEMORY_GOAL_KIB = 64    # resident memory per meter
PEER_GOAL = 1.0         # our median round against pymodbus's
Sizes = collections.namedtuple("Sizes", "cases lines meters baud spread_bauds cost_runs peer_rounds timeout_ms")
# cases, part 1: (lines, meters, baud, sweeps), about two minutes in all.
# Three sweeps at least, so that the median is not the largest; 1 x 32 at
# 115200 too, to set 4 lines beside 1 at that rate as well. Part 2 runs
# `lines` x `meters` at `baud` (a case of part 1 too, with the meters inside
# the runner) and the cost runs (meters, sweeps): 4 x 32 for 1 and for 2
# sweeps (the difference is a sweep's CPU without start-up and first
# rounds), 4 x 1 for 5 sweeps (the memory of a runner with few meters).
# Part 3: rounds of the peer per baud. timeout_ms, when set, is every line's
# reply timeout: a smoke run waits longer for replies, so that a loaded
# machine abandons no round and fails no check of the counts.
FULL = Sizes(cases=[(1, 1, 9600, 20), (1, 32, 9600, 3), (4, 32, 9600, 3), (8, 8, 9600, 4), (1, 32, 115200, 6),
                    (4, 32, 115200, 6)],
             lines=4, meters=32, baud=9600, spread_bauds=(9600, 115200), cost_runs=((32, 1), (32, 2), (1, 5)),
             peer_rounds={9600: 21, 115200: 61}, timeout_ms=None)
TINY = Sizes(cases=[(1, 2, 115200, 3), (2, 2, 115200, 3)], lines=2, meters=2, baud=115200, spread_bauds=(115200,),
             cost_runs=((2, 1), (2, 2), (1, 1)), peer_rounds={115200: 3}, timeout_ms=5000)
SIZES = TINY if options.tiny else FULL
TIMEOUT_ARGS = ["--timeout-ms", str(SIZES.timeout_ms)] if SIZES.timeout_ms else []
SUMMARY = re.compile(r"line (\S+): sweeps (\d+), rounds completed (\d+), abandoned (\d+); "
                     r"sweep median ([\d.]+) ms, largest ([\d.]+) ms, wire floor ([\d.]+) ms")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def verdict(ok):
    return "met" if ok else "NOT met"


def slaves(meters):
    return f"1-{meters}" if meters > 1 else "1"


class Sampler(threading.Thread):
    """VmRSS and VmHWM (KiB) of a running process every 100 ms: the last
    values before it ends. (wait4's ru_maxrss would not do: it keeps the
    peak of the forked Python before the exec.)"""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.rss_kib, self.peak_kib, self.done = pid, 0, 0, threading.Event()

    def run(self):
        while not self.done.wait(0.1):
            try:
                status = open(f"/proc/{self.pid}/status").read()
                rss, peak = (int(re.search(key + r":\s+(\d+) kB", status)[1]) for key in ("VmRSS", "VmHWM"))
            except (OSError, TypeError):
                return
            self.rss_kib, self.peak_kib = rss, peak


def run_measured(args, on_start=None):
    """Runs adw300-host to its end: its lines' figures at exit, its own CPU
    (s, from wait4), its peak and last resident memory (KiB, sampled)."""
    err_path = os.path.join(work, "host.err")
    with open(err_path, "w") as err:
        process = subprocess.Popen([host, *args], stdout=subprocess.DEVNULL, stderr=err)
    sampler = Sampler(process.pid)
    sampler.start()
    stop = on_start(err_path) if on_start else None
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    sampler.done.set()
    if stop:
        stop()
    text = open(err_path).read()
    if process.returncode != 0:
        sys.exit(f"adw300-host {' '.join(args)} exited with {process.returncode}:\n{text[-2000:]}")
    lines = [dict(zip(("name", "sweeps", "completed", "abandoned", "median", "largest", "floor"),
                      (m[1], *map(int, m.groups()[1:4]), *map(float, m.groups()[4:])))) for m in SUMMARY.finditer(text)]
    return lines, usage.ru_utime + usage.ru_stime, sampler.peak_kib, sampler.rss_kib


def sweep_cases():
    """Part 1. Returns {(lines, meters, baud): median ratio} and the 4 x 32
    9600 run's cost with the meters inside the runner."""
    print("\n--- sweep per line against its wire floor: adw300-host --sim-lines L --slave 1-M --sim-pace "
          "--sim-static --interval 0 --rounds S --baud B ---")
    medians, summary, inside = {}, [], None
    for lines, meters, baud, sweeps in SIZES.cases:
        before = load()
        per_line, cpu, peak, _ = run_measured(
            ["--sim-lines", str(lines), "--slave", slaves(meters), "--sim-pace", "--sim-static", "--interval", "0",
             "--rounds", str(sweeps), "--baud", str(baud), "--log", "/dev/null", *TIMEOUT_ARGS])
        if len(per_line) != lines or any(l["sweeps"] != sweeps or l["abandoned"] for l in per_line):
            sys.exit(f"{lines} x {meters}: expected {lines} lines of {sweeps} whole sweeps, got {per_line}")
        ratios = [l["median"] / l["floor"] for l in per_line]
        largest = max(l["largest"] / l["floor"] for l in per_line)
        median = statistics.median(ratios)
        medians[(lines, meters, baud)] = median
        row = (f"{lines} x {meters:2d} at {baud:6d}: median sweep/floor {median:.4f}, worst line {max(ratios):.4f} "
               f"({verdict(max(ratios) <= SWEEP_GOAL)}), largest {largest:.4f}; floor {per_line[0]['floor']:.1f} ms, "
               f"{sweeps} sweeps; load {before}")
        print(row)
        summary.append(row)
        if (lines, meters, baud) == (SIZES.lines, SIZES.meters, SIZES.baud):
            rounds = sum(l["completed"] for l in per_line)
            inside = (cpu, rounds, peak, per_line[0]["floor"] / meters)
    for baud in SIZES.spread_bauds:
        spread = medians[(SIZES.lines, SIZES.meters, baud)] / medians[(1, SIZES.meters, baud)] - 1
        row = (f"{SIZES.lines} x {SIZES.meters} against 1 x {SIZES.meters} at {baud}: "
               f"median sweep/floor {spread * 100:+.2f} % "
               f"({verdict(abs(spread) <= SPREAD_GOAL)}, goal within {SPREAD_GOAL * 100:.0f} %)")
        print(row)
        summary.append(row)
    return summary, inside


class Simulators:
    """One adw300-sim per line on a pseudo-terminal, paced at the line's rate."""

    def __init__(self, lines, meters, baud):
        self.processes, self.ports = [], []
        for _ in range(lines):
            process = subprocess.Popen([sim, "--pty", "--pace", "--static", "--slave", slaves(meters), "--baud", str(baud)],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.processes.append(process)
            self.ports.append(process.stdout.readline().strip())
        if not all(self.ports):
            self.stop()
            sys.exit("adw300-sim printed no pseudo-terminal")

    def cpu_s(self):
        """The simulators' CPU so far, from /proc (they are still running)."""
        total = 0
        for process in self.processes:
            fields = open(f"/proc/{process.pid}/stat").read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        return total

    def stop(self):
        for process in self.processes:
            os.kill(process.pid, signal.SIGTERM)
        for process in self.processes:
            process.wait()


def site_file(path, ports, meters, baud):
    site = {"lines": [{"name": f"line{i + 1}", "port": port, "baud": baud, "interval_s": 0,
                       "meters": [{"slave": s} for s in range(1, meters + 1)]} for i, port in enumerate(ports)]}
    if SIZES.timeout_ms:
        for line in site["lines"]:
            line["timeout_ms"] = SIZES.timeout_ms
    with open(path, "w") as f:
        json.dump(site, f)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """Debian's mosquitto on a free loopback port, stopped by its process id."""

    def __init__(self, directory):
        self.port = free_port()
        conf = os.path.join(directory, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
            if os.geteuid() == 0:
                f.write("user root\n")  # else it switches to a user who cannot read this directory
        self.process = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(directory, "mosquitto.log"), "w"))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("mosquitto did not start")

    def stop(self):
        os.kill(self.process.pid, signal.SIGTERM)
        self.process.wait()


def scraper(err_path):
    """Once the runner names its HTTP port, fetches /metrics every second
    until stopped; returns the function that stops it."""
    stop, fetched = threading.Event(), []

    def scrape():
        port = None
        while port is None and not stop.wait(0.05):
            found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", open(err_path).read())
            port = found and int(found[1])
        while port and not stop.wait(1.0):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                connection.request("GET", "/metrics")
                fetched.append(len(connection.getresponse().read()))
            except OSError:
                pass
            finally:
                connection.close()

    thread = threading.Thread(target=scrape, daemon=True)
    thread.start()

    def finish():
        stop.set()
        thread.join()
        scraper.fetched = fetched

    return finish


def runner_cost(inside):
    """Part 2."""
    lines, baud = SIZES.lines, SIZES.baud
    print(f"\n--- the runner alone: CPU per meter-round and memory per meter, {lines} lines at {baud} baud 8N1, "
          "one adw300-sim process per line ---")
    os.makedirs(work, exist_ok=True)
    broker = Broker(work)
    summary = []
    try:
        figures = {}
        for outputs in ("JSON", "all outputs"):
            for meters, sweeps in SIZES.cost_runs:
                sims = Simulators(lines, meters, baud)
                try:
                    site = os.path.join(work, "site.json")
                    site_file(site, sims.ports, meters, baud)
                    args = ["--config", site, "--rounds", str(sweeps), "--log", "/dev/null"]
                    on_start = None
                    if outputs == "all outputs":
                        store = os.path.join(work, "store.db")
                        for suffix in ("", "-wal", "-shm"):
                            if os.path.exists(store + suffix):
                                os.remove(store + suffix)
                        args += ["--store", store, "--listen", "127.0.0.1:0", "--mqtt",
                                 f"mqtt://127.0.0.1:{broker.port}"]
                        on_start = scraper
                    before = load()
                    sim_cpu_before = sims.cpu_s()
                    per_line, cpu, peak, rss = run_measured(args, on_start)
                    sim_cpu = sims.cpu_s() - sim_cpu_before
                finally:
                    sims.stop()
                rounds = sum(l["completed"] for l in per_line)
                if rounds != lines * meters * sweeps:
                    sys.exit(f"{outputs}, {lines} x {meters}: {rounds} rounds completed of {lines * meters * sweeps}")
                figures[(outputs, meters, sweeps)] = (cpu, rounds, peak, rss)
                meter_floor = per_line[0]["floor"] / meters  # one meter-round's floor
                extra = f", {len(scraper.fetched)} scrapes of /metrics" if on_start else ""
                print(f"{outputs:11s} {lines} x {meters:2d}, {sweeps} sweeps: {rounds} meter-rounds, adw300-host CPU {cpu:.3f} s "
                      f"({cpu / rounds * 1e3:.3f} ms per meter-round, start-up included), peak RSS {peak} KiB, "
                      f"last VmRSS {rss} KiB; the {lines} adw300-sim: {sim_cpu / rounds * 1e3:.3f} ms per meter-round{extra}; "
                      f"load {before}")
        floor = inside[3] if inside else meter_floor
        for outputs in ("JSON", "all outputs"):
            (one_cpu, one_rounds, _, _), (cpu, rounds, peak, rss), (_, _, small_peak, _) = (
                figures[(outputs, meters, sweeps)] for meters, sweeps in SIZES.cost_runs)
            per_round = (cpu - one_cpu) / (rounds - one_rounds) * 1e3
            all_meters = lines * SIZES.meters
            marginal_kib = (peak - small_peak) / (all_meters - lines)
            whole_kib = peak / all_meters
            summary.append(f"{outputs:11s}: CPU per meter-round {per_round:.3f} ms = {per_round / floor * 100:.3f} % of "
                           f"the {floor:.3f} ms floor ({verdict(per_round / floor < CPU_GOAL)}, goal < "
                           f"{CPU_GOAL * 100:.1f} %; {cpu / rounds * 1e3:.3f} ms with start-up); memory per meter "
                           f"{marginal_kib:.1f} KiB ({lines} x {SIZES.meters} peak {peak} KiB against {lines} x 1 "
                           f"{small_peak} KiB, over {all_meters - lines} meters; "
                           f"{verdict(marginal_kib < MEMORY_GOAL_KIB)}, goal < {MEMORY_GOAL_KIB} KiB), whole "
                           f"process {whole_kib:.1f} KiB per meter ({verdict(whole_kib < MEMORY_GOAL_KIB)})")
        if not inside:
            return summary
        cpu, rounds, peak, _ = inside
        summary.append(f"JSON, meters inside the runner (--sim-lines {lines}): CPU per meter-round {cpu / rounds * 1e3:.3f} ms "
                       f"(start-up included) "
                       f"= {cpu / rounds * 1e3 / floor * 100:.3f} % of the floor, peak RSS {peak} KiB "
                       f"({peak / (lines * SIZES.meters):.1f} KiB per meter); shown for comparison, not judged")
    finally:
        broker.stop()
    for row in summary:
        print(row)
    return summary


# The peer: pymodbus's synchronous RTU client, as a user of Python would
# write it. It keeps the 3.5-character silence between frames itself.
PEER = r"""
import json, sys, time
from pymodbus.client import ModbusSerialClient
port, baud, rounds, reads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
client = ModbusSerialClient(port=port, baudrate=baud, bytesize=8, parity="N", stopbits=1, timeout=1)
assert client.connect()
starts, cpu = [], time.process_time()
for _ in range(rounds + 1):
    starts.append(time.monotonic())
    for first, count in reads:
        reply = client.read_holding_registers(first, count, slave=1)
        assert not reply.isError() and len(reply.registers) == count, reply
cpu = time.process_time() - cpu
client.close()
print(json.dumps({"periods_ms": [(b - a) * 1e3 for a, b in zip(starts, starts[1:])], "cpu_s": cpu}))
"""


def round_reads():
    """The reads of one round as the plug-in sends them, (first register,
    count), from the runner's --trace of one round: the peer sends the same."""
    done = subprocess.run([host, "--sim-static", "--rounds", "1", "--trace", "--log", "/dev/null"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    reads = []
    for line in done.stderr.splitlines():
        words = line.split()
        if len(words) == 10 and words[1] == "tx" and words[3] == "03":
            reads.append((int(words[4] + words[5], 16), int(words[6] + words[7], 16)))
    if len(reads) != 11 or sum(count for _, count in reads) != 83:
        sys.exit(f"expected eleven reads of 83 registers in a round, the trace shows {reads}")
    return reads


def peer():
    """Part 3."""
    reads = round_reads()
    print("\n--- a peer: pymodbus's serial client against the same paced adw300-sim, one meter, rounds back to back ---")
    summary = []
    for baud, rounds in SIZES.peer_rounds.items():
        before = load()
        sims = Simulators(1, 1, baud)
        try:
            args = [*TIMEOUT_ARGS, "--port", sims.ports[0], "--baud", str(baud), "--slave", "1", "--interval", "0",
                    "--rounds", str(rounds), "--log", "/dev/null"]
            out = subprocess.run([host, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
            views = [v for v in (json.loads(l) for l in out.stdout.splitlines() if l.startswith("{")) if "round_ms" in v]
            ours = [v["round_ms"] for v in views if v["round"] > 1]  # the first round opens the line
            wire = views[0]["wire_ms"]
            # Our CPU per round from a second run of twice the rounds: the
            # difference leaves start-up and the first round out.
            cpu = []
            for n in (rounds, 2 * rounds):
                args[-3] = str(n)
                process = subprocess.Popen([host, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                cpu.append(os.wait4(process.pid, 0)[2])
            ours_cpu = ((cpu[1].ru_utime + cpu[1].ru_stime) - (cpu[0].ru_utime + cpu[0].ru_stime)) / rounds
            done = subprocess.run(["/usr/bin/python3", "-c", PEER, sims.ports[0], str(baud), str(rounds - 1),
                                   json.dumps(reads)], stdout=subprocess.PIPE, text=True, check=True)
        finally:
            sims.stop()
        theirs = json.loads(done.stdout)
        periods = theirs["periods_ms"][1:]  # the first round opens the line
        ratio = statistics.median(ours) / statistics.median(periods)
        row = (f"{baud:6d} 8N1: our median round {statistics.median(ours):.3f} ms, pymodbus {statistics.median(periods):.3f} ms "
               f"(floor {wire:.3f} ms); ratio {ratio:.4f} ({verdict(ratio < PEER_GOAL)}, goal < {PEER_GOAL}); CPU per round: "
               f"ours {ours_cpu * 1e3:.3f} ms, pymodbus {theirs['cpu_s'] / (rounds - 1) * 1e3:.3f} ms; load {before}")
        print(row)
        summary.append(row)
    return summary


def main():
    os.makedirs(work, exist_ok=True)
    print(f"{os.cpu_count()} CPUs; load average {load()}")
    if options.cost_only:
        sweeps, inside, peers = [], None, []
        cost = runner_cost(inside)
    else:
        sweeps, inside = sweep_cases()
        cost = runner_cost(inside)
        peers = peer()
    print("\nsummary:")
    for row in sweeps + cost + peers:
        print("  " + row)
    print(f"  load average at the end: {load()}")


main()
