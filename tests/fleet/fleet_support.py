"""What the fleet tests share: loopback ports, programs started with their
output in files and stopped by their process id, mosquitto brokers run from
concrete copies of the configs in deploy/mosquitto, and waiting with a guard."""

import os
import re
import signal
import socket
import subprocess
import time

# How long a test waits for what takes a fraction of it: a guard against a
# hung program, not a measure.
GUARD_S = 45


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts_connections(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_until(condition, what, guard_s=GUARD_S, step_s=0.05):
    """Polls condition() until it returns something true, and returns that."""
    deadline = time.monotonic() + guard_s
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(step_s)
    raise AssertionError("gave up waiting for " + what)


class Process:
    """A program with its standard output and error in files of `log_dir`."""

    def __init__(self, name, command, log_dir):
        self.name = name
        self.out_path = os.path.join(log_dir, name + ".out")
        self.err_path = os.path.join(log_dir, name + ".err")
        with open(self.out_path, "ab") as out, open(self.err_path, "ab") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def out(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def err(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        """Signals the process by its id and waits for it; its status."""
        if self.running():
            os.kill(self.pid, sig)
        return self.process.wait(timeout=GUARD_S)

    def kill(self):
        if self.running():
            os.kill(self.pid, signal.SIGKILL)
            self.process.wait(timeout=GUARD_S)


# Directives of a deployed config that a test on loopback leaves out: TLS and
# the users, which need certificates and passwords the test does not have.
TEST_DROPS = {"certfile", "keyfile", "cafile", "capath", "bridge_cafile", "bridge_capath", "password_file",
              "acl_file", "remote_username", "remote_password"}


def concrete_config(template_path, replace, drop=TEST_DROPS):
    """The config at template_path with each directive in `replace` given the
    value there (the whole line after the directive) and those in `drop` left
    out; comments and blank lines go. A directive to replace that the file
    lacks is an error: the deployed file has changed under the test."""
    lines = []
    replaced = set()
    with open(template_path) as f:
        for line in f:
            words = line.split(None, 1)
            if not words or words[0].startswith("#"):
                continue
            directive = words[0]
            if directive in drop:
                continue
            if directive in replace:
                lines.append("%s %s" % (directive, replace[directive]))
                replaced.add(directive)
            else:
                lines.append(line.rstrip("\n"))
    missing = set(replace) - replaced
    if missing:
        raise AssertionError("%s lacks %s" % (template_path, ", ".join(sorted(missing))))
    return "\n".join(lines) + "\n"


class Broker:
    """mosquitto with a main config like Debian's /etc/mosquitto/mosquitto.conf
    (persistence in its own folder) and, in its conf.d, the drop-in that
    use() gives: a concrete copy of a deployed one (concrete_config) on the
    broker's port."""

    def __init__(self, name, work_dir):
        self.name = name
        self.port = free_port()
        self.dir = os.path.join(work_dir, name)
        self.conf_d = os.path.join(self.dir, "conf.d")
        os.makedirs(self.conf_d)
        main = ["persistence true", "persistence_location %s/" % self.dir, "log_dest stdout",
                "log_type error", "log_type warning", "log_type notice", "log_type information",
                "include_dir %s" % self.conf_d]
        # As root mosquitto would switch to its own user, who cannot write here.
        if os.geteuid() == 0:
            main.insert(0, "user root")
        self.config_path = os.path.join(self.dir, "mosquitto.conf")
        with open(self.config_path, "w") as f:
            f.write("\n".join(main) + "\n")
        self.process = None

    def use(self, drop_in):
        with open(os.path.join(self.conf_d, self.name + ".conf"), "w") as f:
            f.write(drop_in)

    def start(self):
        self.process = Process(self.name, ["mosquitto", "-c", self.config_path], self.dir)
        wait_until(lambda: accepts_connections(self.port) or not self.process.running(),
                   "%s to listen on %d" % (self.name, self.port))
        if not self.process.running():
            raise AssertionError("%s exited at start:\n%s" % (self.name, self.process.out()))

    def stop(self):
        """A clean stop (SIGTERM): mosquitto saves what it holds."""
        if self.process:
            self.process.stop()

    def kill(self):
        if self.process:
            self.process.kill()

    def log(self):
        return self.process.out() if self.process else ""


def published(topic, payload, port):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", topic, "-m", payload],
                   check=True, timeout=GUARD_S, capture_output=True)


def listening_port(process, guard_s=GUARD_S):
    """The port that `adw300-host --listen 127.0.0.1:0` names on standard error."""
    def port():
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", process.err())
        if match:
            return int(match.group(1))
        if not process.running():
            raise AssertionError("%s exited: %s" % (process.name, process.err()))
        return None
    return wait_until(port, process.name + " to listen", guard_s)
