"""adw300-host with --listen on a loopback port, for the HTTP tests and
scripts/bench: started on a free port, its output drained, stopped by its
process id."""

import http.client
import json
import os
import select
import signal
import subprocess
import threading
import time

# How long a test waits for something that takes a fraction of it: a guard
# against a hung program, not a measure.
GUARD_S = 60


class Runner:
    def __init__(self, host_path, args):
        command = [host_path, "--listen", "127.0.0.1:0"] + list(args)
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out_lines = []
        self.err_lines = []
        self.port = self._read_port()
        self._drains = [threading.Thread(target=self._drain, args=(s, l), daemon=True)
                        for s, l in ((self.process.stdout, self.out_lines), (self.process.stderr, self.err_lines))]
        for drain in self._drains:
            drain.start()

    def _read_port(self):
        deadline = time.monotonic() + GUARD_S
        pending = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.process.stderr], [], [], 1)
            if not ready:
                continue
            chunk = os.read(self.process.stderr.fileno(), 4096)
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                text = line.decode(errors="replace")
                self.err_lines.append(text)
                marker = "listening on http://127.0.0.1:"
                if marker in text:
                    return int(text.split(marker)[1].rstrip("/"))
        self.process.kill()
        raise RuntimeError("adw300-host did not start listening: " + "\n".join(self.err_lines))

    @staticmethod
    def _drain(stream, lines):
        for line in stream:
            lines.append(line.decode(errors="replace").rstrip("\n"))

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def get(self, path, method="GET"):
        """(status, headers, body bytes) of one request on a fresh connection."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=GUARD_S)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def meters(self):
        status, _, body = self.get("/api/meters")
        assert status == 200, status
        return json.loads(body)

    def wait_for(self, condition, what):
        """Polls /api/meters until condition(meters) holds."""
        deadline = time.monotonic() + GUARD_S
        while time.monotonic() < deadline:
            data = self.meters()
            if condition(data["meters"]):
                return data
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("gave up waiting for " + what)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait()

    def wait(self):
        status = self.process.wait(timeout=GUARD_S)
        for drain in self._drains:
            drain.join(GUARD_S)
        return status
