"""/metrics of a runner polling three simulated meters, checked by promtool
(Prometheus' own parser and linter)."""

import re
import shutil
import subprocess
import sys

from runner_process import Runner



def main(host_path):
    promtool = shutil.which("promtool")
    if not promtool:
        sys.exit("promtool not found: scripts/install-deps installs the prometheus package")
    runner = Runner(host_path, ["--slave", "1,2,3", "--interval", "0.2", "--sim-fault", "timeout:slave=2,times=1",
                                "--timeout-ms", "200"])
    try:
        runner.wait_for(lambda meters: len(meters) == 3 and all(m["health"]["rounds_completed"] >= 2 for m in meters),
                        "two rounds of each meter")
        status, headers, body = runner.get("/metrics")
    finally:
        assert runner.stop() == 0
    assert status == 200, status
    assert headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8", headers
    text = body.decode()

    check = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True, timeout=60)
    # Clean: every value in base units, no lint note at all.
    problems = [line for line in (check.stdout + check.stderr).decode().splitlines() if line.strip()]
    assert check.returncode == 0 and not problems, "promtool: rc %d\n%s" % (check.returncode, "\n".join(problems))

    # One series per meter and phase, and the fault shows in the health.
    for phase in "abc":
        for slave in (1, 2, 3):
            assert 'adw300_voltage_volts{line="line1",slave="%d",name="slave %d",phase="%s"} ' % (slave, slave, phase) in text
    assert re.search(r'adw300_line_errors_total\{line="line1",slave="2",name="slave 2",kind="no-reply"\} 1\n', text), text
    assert re.search(r'adw300_rounds_abandoned_total\{line="line1",slave="2",name="slave 2"\} 1\n', text)
    for slave in (1, 2, 3):
        assert 'adw300_meter_info{line="line1",slave="%d",name="slave %d",simulated="true"} 1\n' % (slave, slave) in text
    assert re.search(r'adw300_build_info\{version="[0-9.]+",revision="[^"]+"\} 1\n', text), text
    print("promtool accepted /metrics (%d lines), no lint note" % text.count("\n"))


if __name__ == "__main__":
    main(sys.argv[1])
