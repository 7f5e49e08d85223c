"""The status page in headless Chromium, driven over its DevTools protocol,
with a browser whose zone and locale are not the machine's (a 12-hour locale,
a zone 5:45 from UTC): one card per meter with the values /api/meters gives,
each at its quantity's decimals and unit; one 24-hour clock, the same as the
cards' times; time axes whose tick labels name distinct times; a freshness
badge that reads "live"; a SIMULATED badge on the built-in meter's cards and
on no other; charts tall enough to read, which gain points as rounds complete
and stay inside their cards on a phone. With --screenshot PATH it also saves
the README's picture."""

import argparse
import base64
import json
import os
import re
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
# Not the machine's: the page must show the browser's clock in 24-hour form
# whatever the locale prefers.
BROWSER_ZONE = "Asia/Kathmandu"
BROWSER_LOCALE = "en-US"
PHONE_WIDTH = 360
# A chart's plot area (inside its title, legend and axes) at least this tall.
MIN_PLOT_HEIGHT_PX = 100
CLOCK = r"([01]\d|2[0-3]):[0-5]\d(:[0-5]\d)?"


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

    def wait_until(self, expression, what, guard_s=GUARD_S):
        deadline = time.monotonic() + guard_s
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


CARDS = """
[...document.querySelectorAll('.card')].map(card => ({
  line: card.dataset.line,
  slave: Number(card.dataset.slave),
  state: card.querySelector('.state').textContent,
  simulated: card.querySelector('.simulated').checkVisibility() ? card.querySelector('.simulated').textContent : null,
  lastRound: card.querySelector('.health .time') ? card.querySelector('.health .time').textContent : null,
  rows: [...card.querySelectorAll('tr')].map(row => [...row.querySelectorAll('.value')].map(v => ({
    name: v.dataset.name, text: v.textContent, unit: v.nextElementSibling.textContent}))).filter(r => r.length),
}))
"""

# Per chart of every card: its x tick labels (a label of two lines is a list)
# and the height of its plot area.
CHARTS = """
[...document.querySelectorAll('.card')].flatMap(card =>
  window.adw300.charts(card.dataset.line, Number(card.dataset.slave)).map(chart => ({
    card: card.dataset.line + '/' + card.dataset.slave,
    labels: chart.scales.x.ticks.map(t => t.label),
    plotHeight: chart.chartArea.bottom - chart.chartArea.top})))
"""

# Every chart canvas whose box is not inside its card's box.
CANVASES_OUTSIDE = """
[...document.querySelectorAll('.card')].flatMap(card => {
  const c = card.getBoundingClientRect();
  return [...card.querySelectorAll('canvas')].map(canvas => canvas.getBoundingClientRect())
    .filter(r => r.left < c.left - 0.5 || r.right > c.right + 0.5 || r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5)
    .map(r => ({card: [c.left, c.right], canvas: [r.left, r.right], width: window.innerWidth}));
})
"""


def seconds_of_day(clock):
    h, m, s = (int(p) for p in clock.split(":"))
    return h * 3600 + m * 60 + s


def decimals(text):
    return len(text.split(".")[1]) if "." in text else 0


# Decimals shown per quantity (by name prefix): the meter's resolution, which
# a transformer ratio coarsens (PT 1 and CT 40, the simulated meter's; PT 1 and CT 1).
DECIMALS = [
    ("voltage_", 1, 1),
    ("line_voltage_", 1, 1),
    ("current_", 1, 2),
    ("active_power_", 2, 3),
    ("power_factor_", 3, 3),
    ("frequency", 2, 2),
    ("energy_", 1, 2),
    ("temperature_", 1, 1),
]


def check_cards(browser, runner, simulated):
    """The cards against /api/meters: values, units, decimals, badges, the
    clock. Returns the number of cards."""
    cards = browser.evaluate(CARDS)
    data = runner.meters()
    meters = {(m["line"], m["slave"]): m for m in data["meters"]}
    assert sorted((c["line"], c["slave"]) for c in cards) == sorted(meters), cards
    clock = browser.evaluate("document.getElementById('refreshed').textContent")
    assert re.fullmatch("updated " + CLOCK, clock), clock
    for card in cards:
        meter = meters[(card["line"], card["slave"])]
        where = "%s/%d" % (card["line"], card["slave"])
        assert meter["current"] and meter["simulated"] is simulated, meter
        # Freshness in a word no row of the table is named ("Current" is one).
        assert card["state"] == "live", card["state"]
        assert card["simulated"] == ("SIMULATED" if simulated else None), (where, card["simulated"])
        # The cards' times and the page's clock: one zone, one 24-hour form
        # (a card's time has its date when it is not today's).
        assert re.fullmatch(r"(\d{4}-\d\d-\d\d )?" + CLOCK, card["lastRound"]), card["lastRound"]
        apart = abs(seconds_of_day(card["lastRound"].split()[-1]) - seconds_of_day(clock.split()[1]))
        assert min(apart, 86400 - apart) <= GUARD_S, (card["lastRound"], clock)

        shown = [cell for row in card["rows"] for cell in row]
        assert len(shown) >= 20, card
        ratios = (meter["values"]["voltage_ratio"], meter["values"]["current_ratio"])
        column = {(1, 40): 1, (1, 1): 2}[ratios]
        for cell in shown:
            value = meter["values"][cell["name"]]
            # Padded, never rounded: the text is the value, with its unit.
            assert float(cell["text"]) == value, (where, cell, value)
            assert cell["unit"] == data["units"][cell["name"]], (where, cell)
            expected = next(row[column] for row in DECIMALS if cell["name"].startswith(row[0]))
            assert decimals(cell["text"]) == expected, (where, ratios, cell)
        points = browser.evaluate("window.adw300.points(%s, %d)" % (json.dumps(card["line"]), card["slave"]))
        assert len(points) == 3 and all(n >= 2 for n in points), points
    return len(cards)


def tick_problems(labels):
    """What is wrong with one axis's tick labels: too few, a label that is no
    24-hour time (a label of two lines: the time, then the date), or two
    neighbours alike."""
    lines = [label if isinstance(label, list) else [label] for label in labels]
    problems = []
    if len(lines) < 2:
        problems.append("fewer than two ticks")
    problems += ["not a time: %r" % l for l in lines if not re.fullmatch(CLOCK, l[0])]
    problems += ["repeated: %r" % a for a, b in zip(lines, lines[1:]) if a == b]
    return problems


# Ranges of the time axis, as (what, seconds before, seconds after) around a
# moment of the browser's local time, with the date expected in the labels.
TICK_RANGES = [
    ("two seconds", 0, 2, False),
    ("the shortest axis", 0, 60, False),
    ("twenty minutes", 0, 1200, False),
    ("the whole chart", 0, 3600, False),
    ("an hour across midnight", 1800, 1800, True),
    ("a day and a half", 0, 129600, True),
]


def check_time_axes(browser):
    for chart in browser.evaluate(CHARTS):
        assert tick_problems(chart["labels"]) == [], chart
        assert chart["plotHeight"] >= MIN_PLOT_HEIGHT_PX, chart
    for what, before, after, with_date in TICK_RANGES:
        # A local time with odd seconds (on midnight where the range crosses one).
        moment = "new Date(2026, 11, 13, %s).getTime() / 1000" % ("0, 0, 0" if with_date else "20, 19, 24")
        labels = browser.evaluate("(() => { const t = %s; return window.adw300.timeTicks(t - %d, t + %d)"
                                  ".map(tick => tick.label); })()" % (moment, before, after))
        assert tick_problems(labels) == [], (what, labels)
        assert len(labels) <= 6, (what, labels)
        dates = [label[1] for label in labels if isinstance(label, list)]
        assert len(dates) == (len(labels) if with_date else 0), (what, labels)
        if with_date:
            assert len(set(dates)) >= 2, (what, labels)


def check_on_phone(browser):
    """At a phone's width every chart stays inside its card and the page is no
    wider than the screen."""
    try:
        browser.wait_until("(%s).length === 0" % CANVASES_OUTSIDE, "the charts inside their cards")
    except AssertionError:
        raise AssertionError("charts outside their cards: %s" % browser.evaluate(CANVASES_OUTSIDE))
    width = browser.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
    assert width == [PHONE_WIDTH, PHONE_WIDTH], width
    for chart in browser.evaluate(CHARTS):
        assert chart["plotHeight"] >= MIN_PLOT_HEIGHT_PX, chart


def show_page(browser, runner, width, height, mobile):
    browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile)
    # A mark on the page shown so far, so that the wait below sees the new one.
    browser.evaluate("window.previousPage = true")
    browser.call("Page.navigate", url=runner.url("/"))
    # Two refreshes after the first load: a few rounds have completed.
    browser.wait_until("window.previousPage === undefined && window.adw300 !== undefined && "
                       "window.adw300.refreshes >= 2", "two refreshes")


class SimProgram:
    """adw300-sim on a pseudo-terminal of its own: a meter the runner reaches
    through --port, as it would a device."""

    def __init__(self, path, slaves):
        self.process = subprocess.Popen([path, "--pty", "--static", "--slave", ",".join(map(str, slaves))],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = self.process.stdout.readline().strip()
        assert self.port.startswith("/dev/"), self.port

    def stop(self):
        self.process.terminate()
        return self.process.wait(timeout=GUARD_S)


def take_screenshot(browser, host, path):
    """The README's picture: two simulated lines of two meters each, their
    values changing, after a minute of charts."""
    runner = Runner(host, ["--slave", ",".join(map(str, SLAVES)), "--sim-lines", "2", "--interval", "1"])
    try:
        runner.wait_for(lambda meters: len(meters) == 2 * len(SLAVES), "a round of each meter")
        show_page(browser, runner, 1600, 1000, False)
        # A point per refresh (3 s): a minute and more of chart.
        browser.wait_until("window.adw300.points('line1', 1)[0] >= 25", "a minute of chart", 3 * GUARD_S)
        height = browser.evaluate("document.documentElement.scrollHeight")
        browser.call("Emulation.setDeviceMetricsOverride", width=1600, height=height, deviceScaleFactor=1,
                     mobile=False)
        shot = browser.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
    finally:
        assert runner.stop() == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--sim", required=True, help="adw300-sim, the meter on a pseudo-terminal")
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    simulated = meter = device = browser = None
    try:
        # Two lines with the same slave ids: a card per line and slave.
        simulated = Runner(args.host, ["--slave", ",".join(map(str, SLAVES)), "--sim-lines", "2", "--interval",
                                       "0.3", "--sim-static"])
        meter = SimProgram(args.sim, [3])
        # CT 1: currents to 0.01 A, powers to 1 W.
        device = Runner(args.host, ["--port", meter.port, "--slave", "3", "--interval", "0.3", "--write", "15=1"])
        simulated.wait_for(lambda meters: len(meters) == 2 * len(SLAVES), "a round of each meter")
        device.wait_for(lambda meters: len(meters) == 1 and meters[0]["current"], "a round of the meter on a port")
        browser = Browser()
        browser.call("Runtime.enable")
        browser.call("Log.enable")
        browser.call("Page.enable")
        browser.call("Emulation.setTimezoneOverride", timezoneId=BROWSER_ZONE)
        browser.call("Emulation.setLocaleOverride", locale=BROWSER_LOCALE)

        show_page(browser, simulated, 1280, 1000, False)
        count = check_cards(browser, simulated, simulated=True)
        check_time_axes(browser)
        # A window narrowed to a phone's width: the charts drawn wider shrink with their cards ...
        browser.call("Emulation.setDeviceMetricsOverride", width=PHONE_WIDTH, height=780, deviceScaleFactor=2,
                     mobile=True)
        check_on_phone(browser)
        # ... and so they are when loaded there.
        show_page(browser, simulated, PHONE_WIDTH, 780, True)
        check_on_phone(browser)
        check_time_axes(browser)

        show_page(browser, device, 1280, 1000, False)
        check_cards(browser, device, simulated=False)

        assert browser.errors() == [], browser.errors()
        assert browser.evaluate("window.adw300.errors") == 0
        if args.screenshot:
            take_screenshot(browser, args.host, args.screenshot)
        print("status page: %d simulated cards and one of a meter on a port, values as /api/meters, one clock, "
              "distinct time ticks, charts inside their cards at %d px, no console error" % (count, PHONE_WIDTH))
    finally:
        if browser:
            browser.close()
        statuses = [p.stop() for p in (simulated, device, meter) if p]
        assert statuses == [0] * len(statuses), statuses


if __name__ == "__main__":
    main()
