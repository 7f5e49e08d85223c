"""Three gateways, each publishing to its site's mosquitto, bridged to one
central mosquitto with the configs of deploy/mosquitto. The central broker
is stopped while the gateways poll and started again on its saved state; a
consumer with a persistent session there receives every round of every
meter that the gateways stored, and nothing else: QoS 1 may bring a round
twice, and the duplicates, collapsed by "seq", are the same message.

The order is counted, not asserted: Debian 12's mosquitto (2.0.11) lets a
round that reaches the site broker while its bridge drains the backlog of
the outage overtake the backlog, in about one run in five (with
max_inflight_messages 1 too). A consumer that needs each meter's rounds in
order puts them in order by "seq".

    fleet_mqtt_test.py ADW300_HOST DEPLOY_DIR
"""

import collections
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time

from fleet_support import Broker, Process, concrete_config, published, wait_until

GATEWAYS = ("gw1", "gw2", "gw3")
SLAVES = (1, 2)
ROUNDS = 60           # per meter: 12 s at 0.2 s
INTERVAL_S = 0.2
OUTAGE_ROUNDS = 15    # rounds each gateway completes while the central broker is away
SUBSCRIBER_ID = "fleet-historian"


def stored_rounds(store_path):
    """{slave: [round id, ...]} of a gateway's store, in the order received."""
    with sqlite3.connect("file:%s?mode=ro" % store_path, uri=True) as db:
        rows = db.execute("SELECT meter.slave, round.id FROM round JOIN meter ON meter.id = round.meter "
                          "ORDER BY round.id").fetchall()
    rounds = collections.defaultdict(list)
    for slave, round_id in rows:
        rounds[slave].append(round_id)
    return rounds


def received(subscriber):
    """{(gateway, meter): [(seq, payload text), ...]} in the order the
    consumer got them, from `mosquitto_sub -v` lines."""
    states = collections.defaultdict(list)
    for line in subscriber.out().splitlines():
        topic, _, payload = line.partition(" ")
        parts = topic.split("/")
        if len(parts) != 3 or parts[2] != "state":
            continue
        states[(parts[0], parts[1])].append((json.loads(payload)["seq"], payload))
    return states


def collapsed(messages):
    """The seqs in order of first arrival, the number of duplicates, the seqs
    whose duplicates differ from their first copy, and the number of rounds
    that arrived after a later one of the meter."""
    first = {}
    order = []
    duplicates = 0
    differing = []
    overtaken = 0
    for seq, payload in messages:
        if seq in first:
            duplicates += 1
            if payload != first[seq]:
                differing.append(seq)
        else:
            if order and seq < max(order):
                overtaken += 1
            first[seq] = payload
            order.append(seq)
    return order, duplicates, differing, overtaken


def printed_rounds(gateway):
    return gateway.out().count('"view":{')


def main(host_path, deploy_dir):
    for program in ("mosquitto", "mosquitto_sub", "mosquitto_pub"):
        if not shutil.which(program):
            sys.exit(program + " not found: scripts/install-deps installs mosquitto and mosquitto-clients")
    work = tempfile.mkdtemp(prefix="adw300-fleet-mqtt-")
    central_template = os.path.join(deploy_dir, "mosquitto", "central.conf")
    site_template = os.path.join(deploy_dir, "mosquitto", "site.conf")
    brokers = []
    processes = []
    try:
        central = Broker("central", work)
        central.use(concrete_config(central_template, {"listener": "%d 127.0.0.1" % central.port,
                                                       "allow_anonymous": "true"}))
        brokers.append(central)
        central.start()

        # The consumer: a persistent session (-c) at QoS 1, told to the
        # broker before any round is published.
        subscriber = Process("subscriber", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(central.port), "-v",
                                            "-q", "1", "-c", "-i", SUBSCRIBER_ID, "-t", "+/+/state",
                                            "-t", "+/probe"], work)
        processes.append(subscriber)

        def probe_arrives(topic, port):
            published(topic, "probe", port)
            return wait_until(lambda: (topic + " probe") in subscriber.out(), topic + " at the consumer", 2)

        def probed(topic, port):
            def attempt():
                try:
                    return probe_arrives(topic, port)
                except AssertionError:
                    return False
            wait_until(attempt, topic + " through to the consumer")

        probed("central/probe", central.port)

        sites = []
        for index, name in enumerate(GATEWAYS, start=1):
            site = Broker("site%d" % index, work)
            site.use(concrete_config(site_template, {
                "listener": "%d 127.0.0.1" % site.port, "allow_anonymous": "true",
                "address": "127.0.0.1:%d" % central.port, "remote_clientid": "bridge-site%d" % index,
                "topic": "%s/# out 1" % name,
                # Back at once after the central broker's outage, so that the
                # test waits for the catching up, not for a backoff.
                "restart_timeout": "1 2"}))
            brokers.append(site)
            site.start()
            sites.append(site)
        for name, site in zip(GATEWAYS, sites):
            probed(name + "/probe", site.port)

        gateways = []
        for name, site in zip(GATEWAYS, sites):
            store = os.path.join(work, name + ".sqlite")
            gateway = Process(name, [host_path, "--slave", ",".join(map(str, SLAVES)), "--interval", str(INTERVAL_S),
                                     "--rounds", str(ROUNDS), "--store", store, "-q",
                                     "--mqtt", "mqtt://127.0.0.1:%d" % site.port, "--mqtt-prefix", name,
                                     "--mqtt-client-id", "adw300-" + name], work)
            processes.append(gateway)
            gateways.append((name, gateway, store))

        # Rounds reach the consumer, then the central broker goes away while
        # each gateway completes OUTAGE_ROUNDS more rounds of its meters.
        wait_until(lambda: len(received(subscriber)) == len(GATEWAYS) * len(SLAVES) and
                   all(len(m) >= 5 for m in received(subscriber).values()), "five rounds of every meter centrally")
        central.stop()
        stopped_at = time.monotonic()
        at_stop = {name: printed_rounds(gateway) for name, gateway, _ in gateways}
        wait_until(lambda: all(printed_rounds(g) >= at_stop[n] + OUTAGE_ROUNDS * len(SLAVES) for n, g, _ in gateways),
                   "rounds completed while the central broker is away")
        central.start()
        restarted_at = time.monotonic()
        outage_s = restarted_at - stopped_at
        at_restart = {name: printed_rounds(gateway) for name, gateway, _ in gateways}

        # The backlog of the outage arrives; then the gateways finish.
        def distinct(name):
            return sum(len(set(seq for seq, _ in messages))
                       for (gw, _), messages in received(subscriber).items() if gw == name)
        wait_until(lambda: all(distinct(name) >= at_restart[name] for name in GATEWAYS),
                   "the rounds of the outage at the consumer")
        catch_up_s = time.monotonic() - restarted_at
        for name, gateway, _ in gateways:
            status = gateway.process.wait(timeout=60)
            assert status == 0, "%s exited with %d:\n%s" % (name, status, gateway.err())
        expected = {name: stored_rounds(store) for name, _, store in gateways}
        for name in GATEWAYS:
            assert sorted(expected[name]) == list(SLAVES), (name, expected[name])
            for slave in SLAVES:
                assert len(expected[name][slave]) == ROUNDS, (name, slave, len(expected[name][slave]))
        total = sum(len(ids) for rounds in expected.values() for ids in rounds.values())
        wait_until(lambda: sum(distinct(name) for name in GATEWAYS) >= total, "every round at the consumer")
        subscriber.stop()

        # Every stored round of every meter once after collapsing, nothing
        # else; each duplicate is its round's message again.
        states = received(subscriber)
        assert sorted(states) == sorted((name, "slave%d" % slave) for name in GATEWAYS for slave in SLAVES), \
            sorted(states)
        duplicates = 0
        overtaken = 0
        for (name, meter), messages in sorted(states.items()):
            order, dups, differing, late = collapsed(messages)
            duplicates += dups
            overtaken += late
            ids = expected[name][int(meter[len("slave"):])]
            assert not differing, "%s/%s: duplicates of seq %s differ from their first copy" % (name, meter, differing)
            # seq: the round's id in the gateway's store, or a count of the
            # meter's rounds from 1; either way every stored round, once.
            assert sorted(order) in (ids, list(range(1, len(ids) + 1))), \
                "%s/%s: received %s, stored %s" % (name, meter, order, ids)

        # Availability, retained, came through the bridges: each gateway and
        # each meter offline now that the gateways have exited.
        retained = Process("retained", ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(central.port), "-v",
                                        "-t", "+/status", "-t", "+/+/availability", "--retained-only",
                                        "-W", "3"], work)
        retained.process.wait(timeout=60)
        last = dict(line.split(" ", 1) for line in retained.out().splitlines())
        for name in GATEWAYS:
            assert last.get(name + "/status") == "offline", (name, last)
            for slave in SLAVES:
                assert last.get("%s/slave%d/availability" % (name, slave)) == "offline", (name, slave, last)

        print("fleet: %d gateways x %d meters x %d rounds (every %.1f s) through 3 site brokers to the central broker"
              % (len(GATEWAYS), len(SLAVES), ROUNDS, INTERVAL_S))
        print("central broker away %.1f s (%d rounds per gateway meanwhile); backlog at the consumer %.1f s after "
              "its restart; %d rounds received, %d duplicates collapsed, %d overtaken by a later round"
              % (outage_s, OUTAGE_ROUNDS * len(SLAVES), catch_up_s, total, duplicates, overtaken))
    except BaseException:
        for broker in brokers:
            sys.stderr.write("--- %s\n%s\n" % (broker.name, broker.log()[-3000:]))
        for process in processes:
            sys.stderr.write("--- %s stderr\n%s\n" % (process.name, process.err()[-3000:]))
        raise
    finally:
        for process in processes:
            process.kill()
        for broker in brokers:
            broker.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
