"""The status page in headless Chromium, driven over its DevTools protocol:
it loads without a console error, shows one card per simulated meter with the
values /api/meters gives, its charts gain points as rounds complete, and it
fits a phone's width. With --screenshot PATH it also saves a picture."""

import argparse
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websocket

from runner_process import GUARD_S, Runner

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--remote-allow-origins=*", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0"]
SLAVES = [1, 2]


class Browser:
    """Chromium with a fresh profile; the page target's DevTools socket."""

    def __init__(self):
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if not chromium:
            raise SystemExit("chromium not found: scripts/install-deps installs it")
        self.profile = tempfile.mkdtemp(prefix="adw300-chromium-")
        self.process = subprocess.Popen([chromium] + CHROMIUM_FLAGS + ["--user-data-dir=" + self.profile,
                                                                        "about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = self._devtools_port()
        deadline = time.monotonic() + GUARD_S
        while True:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=GUARD_S) as response:
                pages = [t for t in json.load(response) if t["type"] == "page"]
            if pages or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=GUARD_S,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []

    def _devtools_port(self):
        # Chromium writes the port it chose into the profile.
        path = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + GUARD_S
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            time.sleep(0.1)
        raise RuntimeError("chromium gave no DevTools port")

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_until(self, expression, what):
        deadline = time.monotonic() + GUARD_S
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.2)
        raise AssertionError("gave up waiting for " + what)

    def errors(self):
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"])
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                found.append(params["args"])
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                found.append(params["entry"])
        return found

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.terminate()
            try:
                self.process.wait(timeout=GUARD_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


CARD_VALUES = """
[...document.querySelectorAll('.card')].map(card => ({
  line: card.dataset.line,
  slave: Number(card.dataset.slave),
  values: Object.fromEntries([...card.querySelectorAll('.value')].map(v => [v.dataset.name, v.textContent])),
}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    # Two lines with the same slave ids: a card per line and slave.
    runner = Runner(args.host, ["--slave", ",".join(map(str, SLAVES)), "--sim-lines", "2", "--interval", "0.3",
                                "--sim-static"])
    browser = None
    try:
        runner.wait_for(lambda meters: len(meters) == 2 * len(SLAVES), "a round of each meter")
        browser = Browser()
        browser.call("Runtime.enable")
        browser.call("Log.enable")
        browser.call("Page.enable")
        browser.call("Emulation.setDeviceMetricsOverride", width=1280, height=1000, deviceScaleFactor=1, mobile=False)
        browser.call("Page.navigate", url=runner.url("/"))
        # Two refreshes after the first load: a few rounds have completed.
        browser.wait_until("window.adw300 !== undefined && window.adw300.refreshes >= 2", "two refreshes")

        cards = browser.evaluate(CARD_VALUES)
        meters = {(m["line"], m["slave"]): m for m in runner.meters()["meters"]}
        assert sorted((c["line"], c["slave"]) for c in cards) == sorted(meters), cards
        for card in cards:
            meter = meters[(card["line"], card["slave"])]
            assert meter["current"], meter
            assert len(card["values"]) >= 20, card
            for name, text in card["values"].items():
                # The page shows each number as JavaScript writes it.
                expected = browser.evaluate("String(%s)" % json.dumps(meter["values"][name]))
                assert text == expected, (card["slave"], name, text, expected)
            points = browser.evaluate("window.adw300.points(%s, %d)" % (json.dumps(card["line"]), card["slave"]))
            assert len(points) == 3 and all(n >= 2 for n in points), points

        if args.screenshot:
            shot = browser.call("Page.captureScreenshot", format="png")
            with open(args.screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))

        # A phone: the page loaded on its screen is no wider than it.
        browser.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=2, mobile=True)
        browser.call("Page.navigate", url=runner.url("/"))
        browser.wait_until("window.adw300 !== undefined && window.adw300.refreshes >= 1", "the page on a phone")
        width = browser.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
        assert width == [390, 390], width

        assert browser.errors() == [], browser.errors()
        assert browser.evaluate("window.adw300.errors") == 0
        print("status page: %d cards, values as /api/meters, charts with points, no console error" % len(cards))
    finally:
        if browser:
            browser.close()
        assert runner.stop() == 0


if __name__ == "__main__":
    main()
