"""50 clients scrape /metrics for the length of a run in which the runner
polls three simulated meters: every round completes and is printed, and every
response is whole. Counts only: how the rounds' times compare with and
without scrapers is measured by scripts/bench, not asserted here."""

import http.client
import json
import sys
import threading

from runner_process import GUARD_S, Runner

CLIENTS = 50
SLAVES = (1, 2, 3)
ROUNDS = 40
INTERVAL_S = 0.25  # 40 rounds: 10 s


def scrape(port, stop, results):
    while not stop.is_set():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=GUARD_S)
        try:
            connection.request("GET", "/metrics")
            response = connection.getresponse()
            body = response.read()
            length = int(response.getheader("Content-Length", "-1"))
            results.append((response.status, length == len(body), body))
        except (ConnectionError, http.client.HTTPException, OSError) as error:
            if not stop.is_set():
                results.append((None, False, repr(error).encode()))
        finally:
            connection.close()


def whole(body):
    """A complete exposition: it ends with the last family's sample of the last meter."""
    text = body.decode()
    return text.endswith("\n") and 'adw300_round_wire_floor_seconds{line="line1",slave="3",name="slave 3"} ' in text


def main(host_path):
    # Paced at 115200 baud: each meter's round takes its time on the line.
    runner = Runner(host_path, ["--slave", ",".join(map(str, SLAVES)), "--interval", str(INTERVAL_S), "--rounds",
                                str(ROUNDS), "--sim-pace", "--baud", "115200", "--timeout-ms", "1000"])
    runner.wait_for(lambda meters: len(meters) == len(SLAVES), "the first round of each meter")
    stop = threading.Event()
    results = []
    clients = [threading.Thread(target=scrape, args=(runner.port, stop, results)) for _ in range(CLIENTS)]
    for client in clients:
        client.start()
    try:
        status = runner.wait()
    finally:
        stop.set()
        for client in clients:
            client.join(GUARD_S)
    assert status == 0, "\n".join(runner.err_lines)

    lines = [json.loads(line) for line in runner.out_lines if line.startswith("{")]
    views = [line for line in lines if "view" in line]
    summaries = {line["slave"]: line["summary"] for line in lines if "summary" in line}
    per_slave = {slave: sorted(v["round"] for v in views if v["slave"] == slave) for slave in SLAVES}
    for slave in SLAVES:
        assert per_slave[slave] == list(range(1, ROUNDS + 1)), (slave, per_slave[slave])
        assert summaries[slave]["rounds_completed"] == ROUNDS and summaries[slave]["rounds_abandoned"] == 0, summaries

    # Responses while the runner ran; the scrapes cut short by its exit are not counted.
    answered = [r for r in results if r[0] is not None]
    bad = [r for r in answered if r[0] != 200 or not r[1] or not whole(r[2])]
    assert len(answered) >= CLIENTS, len(answered)
    assert not bad, (len(bad), bad[0][0], bad[0][2][-200:])
    print("%d rounds of %d meters all completed under %d scraping clients; %d whole responses"
          % (ROUNDS, len(SLAVES), CLIENTS, len(answered)))


if __name__ == "__main__":
    main(sys.argv[1])
