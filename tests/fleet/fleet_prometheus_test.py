"""Debian's Prometheus server scraping three gateways with the config of
deploy/prometheus: the gateways come from a file_sd targets file (the third
added while Prometheus runs), and queries through its HTTP API find every
target up, every meter's completed rounds rising and its values current,
and the shipped alerting rules loaded and evaluated.

    fleet_prometheus_test.py ADW300_HOST DEPLOY_DIR
"""

import json
import os
import shutil
import sys
import tempfile
import urllib.parse
import urllib.request

import yaml

from fleet_support import GUARD_S, Process, free_port, listening_port, wait_until

GATEWAYS = ("gw1", "gw2", "gw3")
SLAVES = (1, 2)


def concrete_prometheus_config(deploy_dir, targets_path):
    """deploy/prometheus/prometheus.yml on this test's files, scraping and
    evaluating every second."""
    with open(os.path.join(deploy_dir, "prometheus", "prometheus.yml")) as f:
        config = yaml.safe_load(f)
    config["global"]["scrape_interval"] = "1s"
    config["global"]["evaluation_interval"] = "1s"
    assert [os.path.basename(p) for p in config["rule_files"]] == ["adw300-alerts.yml"], config["rule_files"]
    config["rule_files"] = [os.path.join(deploy_dir, "prometheus", "adw300-alerts.yml")]
    (job,) = [j for j in config["scrape_configs"] if j["job_name"] == "adw300"]
    (sd,) = job["file_sd_configs"]
    sd["files"] = [targets_path]
    return config


def write_targets(path, ports):
    # Written whole, then renamed: Prometheus never reads half a file.
    with open(path + ".new", "w") as f:
        yaml.safe_dump([{"targets": ["127.0.0.1:%d" % port for port in ports], "labels": {"site": "test"}}], f)
    os.replace(path + ".new", path)


class PrometheusApi:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d/api/v1/" % port

    def ready(self):
        """Whether the server answers queries (/-/ready): it listens before."""
        try:
            with urllib.request.urlopen(self.base.replace("/api/v1/", "/-/ready"), timeout=GUARD_S) as response:
                return response.status == 200
        except OSError:
            return False

    def get(self, path, **params):
        url = self.base + path + ("?" + urllib.parse.urlencode(params) if params else "")
        with urllib.request.urlopen(url, timeout=GUARD_S) as response:
            body = json.load(response)
        assert body["status"] == "success", body
        return body["data"]

    def query(self, expr):
        """{(instance, slave or None): value} of an instant vector query."""
        data = self.get("query", query=expr)
        assert data["resultType"] == "vector", data
        return {(r["metric"].get("instance"), r["metric"].get("slave")): float(r["value"][1]) for r in data["result"]}


def main(host_path, deploy_dir):
    prometheus = shutil.which("prometheus")
    if not prometheus:
        sys.exit("prometheus not found: scripts/install-deps installs Debian's prometheus")
    work = tempfile.mkdtemp(prefix="adw300-fleet-prometheus-")
    processes = []
    try:
        ports = {}
        for name in GATEWAYS:
            gateway = Process(name, [host_path, "--listen", "127.0.0.1:0", "--slave", ",".join(map(str, SLAVES)),
                                     "--interval", "0.2", "--rounds", "0"], work)
            processes.append(gateway)
            ports[name] = listening_port(gateway)
        instances = {"127.0.0.1:%d" % port: name for name, port in ports.items()}

        targets_path = os.path.join(work, "adw300-targets.yml")
        write_targets(targets_path, [ports["gw1"], ports["gw2"]])
        config_path = os.path.join(work, "prometheus.yml")
        with open(config_path, "w") as f:
            yaml.safe_dump(concrete_prometheus_config(deploy_dir, targets_path), f)
        web_port = free_port()
        server = Process("prometheus", [prometheus, "--config.file=" + config_path,
                                        "--storage.tsdb.path=" + os.path.join(work, "data"),
                                        "--web.listen-address=127.0.0.1:%d" % web_port], work)
        processes.append(server)
        api = PrometheusApi(web_port)
        wait_until(lambda: api.ready() or not server.running(), "prometheus to be ready")
        assert server.running(), server.err()

        def up():
            return api.query('up{job="adw300"}')

        wait_until(lambda: len(up()) == 2, "the first two gateways scraped")
        # A gateway added to the targets file is scraped without a restart.
        write_targets(targets_path, list(ports.values()))
        every_target = {(instance, None) for instance in instances}
        wait_until(lambda: set(up()) == every_target and all(v == 1 for v in up().values()),
                   "all three gateways up")

        every_meter = {(instance, str(slave)) for instance in instances for slave in SLAVES}
        rising = wait_until(lambda: (lambda r: r if set(r) == every_meter and all(v > 0 for v in r.values())
                                     else None)(api.query('rate(adw300_rounds_completed_total{job="adw300"}[5s])')),
                            "every meter's completed rounds rising")
        voltages = api.query('adw300_voltage_volts{job="adw300",phase="a",site="test"}')
        assert set(voltages) == every_meter and all(v > 0 for v in voltages.values()), voltages
        meter_up = api.query('adw300_meter_up{job="adw300"}')
        if meter_up:
            assert set(meter_up) == every_meter and all(v == 1 for v in meter_up.values()), meter_up

        # The shipped rules: loaded as the file names them, and evaluated
        # without error; none fires on healthy gateways.
        with open(os.path.join(deploy_dir, "prometheus", "adw300-alerts.yml")) as f:
            shipped = [rule["alert"] for group in yaml.safe_load(f)["groups"] for rule in group["rules"]]

        def evaluated_rules():
            groups = api.get("rules")["groups"]
            rules = [rule for group in groups for rule in group["rules"]]
            return rules if rules and all(rule["health"] == "ok" for rule in rules) else None
        rules = wait_until(evaluated_rules, "the rules evaluated")
        assert [rule["name"] for rule in rules] == shipped, ([rule["name"] for rule in rules], shipped)
        firing = [rule["name"] for rule in rules if rule["state"] != "inactive"]
        assert not firing, firing

        for gateway in processes[:len(GATEWAYS)]:
            assert gateway.stop() == 0, gateway.err()
        print("prometheus scraped %d gateways (file_sd, the third added while it ran): up, %d meters' rounds "
              "rising (%.1f to %.1f rounds/s), %d rules loaded and evaluated%s"
              % (len(GATEWAYS), len(rising), min(rising.values()), max(rising.values()), len(rules),
                 "" if meter_up else "; adw300_meter_up not exported"))
    except BaseException:
        for process in processes:
            sys.stderr.write("--- %s stderr\n%s\n" % (process.name, process.err()[-3000:]))
        raise
    finally:
        for process in processes:
            process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
