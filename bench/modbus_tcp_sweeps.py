"""Polling's sweep time with and without Modbus TCP clients: the same paced
runner (three simulated meters at the line's rate, sweeps back to back,
--modbus-tcp on) twice, the second time with 20 clients each reading the
meters' blocks in a loop. The clients run at niceness 10, as the server's
thread does, like clients on other machines that only cost this one the
server's work. Every reply must be the words of the meter's fixed table (the
same for every read of a block once the first round is in).

  modbus_tcp_sweeps.py HOST [--clients 20] [--sweeps 12] [--baud 9600] [--timeout-ms N]
A smoke run takes a few clients and sweeps, and a long reply timeout (the
runner's --timeout-ms) so that a loaded machine abandons no round.
"""

import argparse
import os
import re
import select
import socket
import struct
import subprocess
import sys
import threading
import time

GOAL = 1.01  # median sweep with clients against without
GUARD_S = 60  # a guard against a hung program, not a measure
SLAVES = (1, 2, 3)
# The blocks a round reads: (first register, count).
BLOCKS = ((14, 2), (16, 1), (20, 10), (30, 24), (54, 4), (58, 1), (59, 1), (60, 10), (70, 10), (80, 10), (90, 10))
SUMMARY = re.compile(r"line (\S+): sweeps (\d+), rounds completed (\d+), abandoned (\d+); "
                     r"sweep median ([\d.]+) ms, largest ([\d.]+) ms, wire floor ([\d.]+) ms")
LISTENING = re.compile(r"Modbus TCP: listening on 127\.0\.0\.1:(\d+)")
GATEWAY_TARGET = 0x0B


def read_frame(sock, transaction, unit, first, count):
    """One read (function 03) on a connected socket: the reply's PDU."""
    sock.sendall(struct.pack(">HHHBBHH", transaction, 0, 6, unit, 3, first, count))
    head = b""
    while len(head) < 7:
        chunk = sock.recv(7 - len(head))
        if not chunk:
            raise ConnectionError("closed")
        head += chunk
    answered, _, length, _ = struct.unpack(">HHHB", head)
    body = b""
    while len(body) < length - 1:
        chunk = sock.recv(length - 1 - len(body))
        if not chunk:
            raise ConnectionError("closed")
        body += chunk
    if answered != transaction:
        raise ValueError("reply to transaction %d, not %d" % (answered, transaction))
    return body


def clients(port, count):
    """Runs `count` clients until the server goes; prints the replies and the faults."""
    replies = [0] * count
    faults = []
    first_seen = {}
    lock = threading.Lock()

    def client(i):
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=GUARD_S)
        except ConnectionRefusedError:
            return  # the run was over before this client got going
        with sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            n = 0
            while True:
                unit = SLAVES[(i + n) % len(SLAVES)]
                first, words = BLOCKS[(i + n) % len(BLOCKS)]
                n += 1
                try:
                    pdu = read_frame(sock, n & 0xFFFF, unit, first, words)
                except (OSError, ConnectionError):
                    return
                if pdu[0] == 0x83 and pdu[1] == GATEWAY_TARGET:
                    continue  # before the meter's first round
                replies[i] += 1
                with lock:
                    seen = first_seen.setdefault((unit, first), pdu)
                    if pdu != seen or len(pdu) != 2 + 2 * words:
                        faults.append("unit %d, registers from %d: %r" % (unit, first, pdu))

    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sum(replies), len(faults), flush=True)
    for fault in faults[:5]:
        print(fault, flush=True)


def run(host, count, sweeps, baud, timeout_ms):
    command = [host, "--slave", ",".join(map(str, SLAVES)), "--sim-pace", "--sim-static", "--interval", "0",
               "--rounds", str(sweeps), "--baud", str(baud), "--log", "/dev/null", "--format", "csv",
               "--modbus-tcp", "127.0.0.1:0", "--modbus-tcp-max-connections", str(max(count, 1)),
               "--modbus-tcp-max-per-address", str(max(count, 1))]
    if timeout_ms:
        command += ["--timeout-ms", str(timeout_ms)]
    runner = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err_lines = []
    port = None
    deadline = time.monotonic() + GUARD_S
    pending = b""
    while port is None and time.monotonic() < deadline:
        ready, _, _ = select.select([runner.stderr], [], [], 1)
        if not ready:
            continue
        chunk = os.read(runner.stderr.fileno(), 4096)
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending and port is None:
            line, pending = pending.split(b"\n", 1)
            err_lines.append(line.decode(errors="replace"))
            found = LISTENING.search(err_lines[-1])
            if found:
                port = int(found.group(1))
    if port is None:
        runner.kill()
        sys.exit("adw300-host did not start listening: " + "\n".join(err_lines))
    load = None
    if count:
        load = subprocess.Popen(["nice", "-n", "10", sys.executable, __file__, "--clients-of", str(port),
                                 "--clients", str(count)], stdout=subprocess.PIPE, text=True)
    rest = runner.communicate(timeout=GUARD_S * 10)[1]
    err_lines += (pending + rest).decode(errors="replace").splitlines()
    if runner.returncode != 0:
        sys.exit("adw300-host ended with status %d: %s" % (runner.returncode, "\n".join(err_lines[-5:])))
    replies, faults = 0, []
    if load:
        out = load.communicate(timeout=GUARD_S)[0].splitlines()
        replies, fault_count = map(int, out[0].split())
        faults = out[1:] if fault_count else []
    summary = [SUMMARY.search(line) for line in err_lines]
    summary = [s for s in summary if s]
    if len(summary) != 1 or int(summary[0].group(2)) != sweeps or int(summary[0].group(4)) != 0:
        sys.exit("expected one line of %d whole sweeps, got: %s" % (sweeps, [s.group(0) for s in summary]))
    median, largest, floor = (float(summary[0].group(g)) for g in (5, 6, 7))
    return median, largest, floor, replies, faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host", nargs="?")
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--sweeps", type=int, default=12)
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--timeout-ms", type=int)
    parser.add_argument("--clients-of", type=int)
    parser.add_argument("--tiny", action="store_true",
                        help="a smoke run: the run may end before a client reads (its figures mean nothing)")
    args = parser.parse_args()
    if args.clients_of:
        clients(args.clients_of, args.clients)
        return
    quiet = run(args.host, 0, args.sweeps, args.baud, args.timeout_ms)
    loaded = run(args.host, args.clients, args.sweeps, args.baud, args.timeout_ms)
    for label, (median, largest, floor, replies, _) in (("without clients", quiet),
                                                        ("with %d clients" % args.clients, loaded)):
        extra = ", %d replies read" % replies if replies else ""
        print("  %-16s sweep median %9.3f ms, largest %9.3f ms (wire floor %.3f ms; %d sweeps%s)"
              % (label, median, largest, floor, args.sweeps, extra))
    faults = loaded[4]
    for fault in faults:
        print("  wrong reply: " + fault)
    ratio = loaded[0] / quiet[0]
    print("  median sweep with / without: %.4f; goal <= %.2f: %s" % (ratio, GOAL, "met" if ratio <= GOAL else "NOT met"))
    if faults or (args.clients and loaded[3] == 0 and not args.tiny):
        sys.exit("the clients read wrong words or none")


if __name__ == "__main__":
    main()
