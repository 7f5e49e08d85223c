"""Polling round times with and without clients scraping /metrics: the same
paced runner (three simulated meters at the line's rate, rounds back to back,
--listen on) twice, the second time with 50 clients each fetching /metrics
in a loop. The clients run at niceness 10, as the server's threads do, like
clients on other machines that only cost this one the server's work.

  rounds_under_scrapes.py HOST [--clients 50] [--rounds 10] [--baud 9600] [--timeout-ms N]
A smoke run takes a few clients and rounds, and a long reply timeout (the
runner's --timeout-ms) so that a loaded machine abandons no round.
"""

import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "http"))
from runner_process import GUARD_S, Runner  # noqa: E402

GOAL = 1.01  # median round with scrapers against without


def scrape(port, clients):
    counts = [0] * clients

    def client(i):
        while True:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=GUARD_S)
            try:
                connection.request("GET", "/metrics")
                connection.getresponse().read()
                counts[i] += 1
            except OSError:
                return
            finally:
                connection.close()

    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sum(counts), flush=True)


def run(host, clients, rounds, baud, timeout_ms):
    args = ["--slave", "1,2,3", "--sim-pace", "--sim-static", "--interval", "0", "--rounds", str(rounds),
            "--baud", str(baud), "--log", "/dev/null"]
    if timeout_ms:
        args += ["--timeout-ms", str(timeout_ms)]
    runner = Runner(host, args)
    scrapers = None
    if clients:
        scrapers = subprocess.Popen(["nice", "-n", "10", sys.executable, __file__, "--scrape", str(runner.port),
                                     "--clients", str(clients)], stdout=subprocess.PIPE, text=True)
    assert runner.wait() == 0, runner.err_lines[-5:]
    scrapes = 0
    if scrapers:
        scrapes = int(scrapers.communicate(timeout=GUARD_S)[0].strip() or 0)
    views = [v for v in (json.loads(line) for line in runner.out_lines if line.startswith("{")) if "view" in v]
    times = [v["round_ms"] for v in views if v["round"] > 1]  # the first round opens the line
    return times, views[0]["wire_ms"], scrapes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host", nargs="?")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--timeout-ms", type=int)
    parser.add_argument("--scrape", type=int)
    args = parser.parse_args()
    if args.scrape:
        scrape(args.scrape, args.clients)
        return
    quiet, wire, _ = run(args.host, 0, args.rounds, args.baud, args.timeout_ms)
    loaded, _, scrapes = run(args.host, args.clients, args.rounds, args.baud, args.timeout_ms)
    for label, times, extra in (("without clients", quiet, ""),
                                ("with %d clients" % args.clients, loaded, ", %d scrapes of /metrics" % scrapes)):
        print("  %-16s round median %8.3f ms, max %8.3f ms (wire %.3f ms; %d rounds%s)"
              % (label, statistics.median(times), max(times), wire, len(times), extra))
    ratio = statistics.median(loaded) / statistics.median(quiet)
    print("  median with / without: %.4f; goal <= %.2f: %s" % (ratio, GOAL, "met" if ratio <= GOAL else "NOT met"))


if __name__ == "__main__":
    main()
