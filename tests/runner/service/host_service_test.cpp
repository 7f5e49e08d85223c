// adw300-host as systemd runs it: the notices it gives the notify socket
// (ready once its lines are open, watchdog pings from its polling lines,
// stopping on the way out) and SIGHUP, which reads the site file again.
// The program runs on the built-in simulated meter; every wait has a
// generous guard and nothing is asserted about how long anything took.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "notify_socket.h"
#include "tests/support/json.h"

namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::kHostPath;
using e2e::TempDir;
using service_test::Notice;
using service_test::NotifySocket;

constexpr auto kGuard = 60s;
// Rounds read while waiting for a change to show, at most.
constexpr int kLinesGuard = 500;

// The environment systemd gives a Type=notify service with WatchdogSec=
// (here 1 s), put back after the test.
class HostService : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("WATCHDOG_USEC", "1000000", 1);
    ::unsetenv("WATCHDOG_PID");
  }
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
  }
};

// The notices up to the first that `wanted` accepts, which is last; fails
// the test when none comes within the guard.
std::vector<Notice> read_until(NotifySocket& socket, const std::function<bool(const Notice&)>& wanted,
                               const std::string& what) {
  std::vector<Notice> seen;
  const auto give_up = std::chrono::steady_clock::now() + kGuard;
  while (std::chrono::steady_clock::now() < give_up) {
    const auto notice = socket.next(100ms);
    if (!notice) continue;
    seen.push_back(*notice);
    if (wanted(*notice)) return seen;
  }
  ADD_FAILURE() << "no notice " << what << " within the guard time";
  return seen;
}

std::function<bool(const Notice&)> says(const std::string& key) {
  return [key](const Notice& notice) { return notice[key] == "1"; };
}

// The next round's line on the program's standard output (its meter's
// name, its round number); fails the test at the end of the output.
Json::Value next_round(Child& child) {
  for (;;) {
    const std::string line = child.read_line();
    if (line.empty()) {
      ADD_FAILURE() << "the program's output ended";
      return Json::Value();
    }
    Json::Value round = parse_json(line);
    if (round.isMember("round")) return round;
  }
}

// Reads rounds until one of the meter named `name`; false when none came
// within the guard.
bool round_of(Child& child, const std::string& name) {
  for (int i = 0; i < kLinesGuard; ++i) {
    const Json::Value round = next_round(child);
    if (round.isNull()) return false;
    if (round["name"].asString() == name) return true;
  }
  return false;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

std::string site_file(const std::string& meter_name, const std::string& extra_meter_key = "") {
  return R"({"lines": [{"name": "panel", "simulated": true, "interval_s": 0.2,
                        "meters": [{"slave": 1, "name": ")" +
         meter_name + "\"" + extra_meter_key + "}]}]}\n";
}

TEST_F(HostService, IsReadyWithItsLinesOpenFedFromThemAndSaysWhenItStops) {
  // The two ways out: the service manager's stop, and the last of --rounds.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool sigterm;
  };
  const Case cases[] = {
      {"SIGTERM", {"--sim-lines", "2", "--interval", "1"}, true},
      {"--rounds", {"--sim-lines", "2", "--interval", "1", "--rounds", "3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotifySocket socket;
    std::vector<std::string> command{kHostPath};
    command.insert(command.end(), c.args.begin(), c.args.end());
    Child child(command);

    const std::vector<Notice> before_ready = read_until(socket, says("READY"), "READY=1");
    ASSERT_FALSE(before_ready.empty());
    EXPECT_EQ(before_ready.back()["STATUS"], "polling 2 meters on 2 lines");

    if (c.sigterm) {
      // Pings while both lines poll; then the stop.
      read_until(socket, says("WATCHDOG"), "WATCHDOG=1");
      read_until(socket, says("WATCHDOG"), "a second WATCHDOG=1");
      child.send_signal(SIGTERM);
    }
    const std::vector<Notice> to_stop = read_until(socket, says("STOPPING"), "STOPPING=1");
    for (const Notice& notice : to_stop) EXPECT_FALSE(notice.has("READY")) << notice.text;
    const e2e::RunResult run = child.wait();
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST_F(HostService, SighupWithAGoodSiteFileStartsAgainWithIt) {
  TempDir dir;
  const std::string site = dir.file("site.json");
  write_file(site, site_file("incomer"));
  NotifySocket socket;
  Child child({kHostPath, "--config", site});
  read_until(socket, says("READY"), "READY=1");
  ASSERT_TRUE(round_of(child, "incomer"));

  write_file(site, site_file("feeder"));
  child.send_signal(SIGHUP);
  read_until(socket, says("RELOADING"), "RELOADING=1");
  const std::vector<Notice> reloaded = read_until(socket, says("READY"), "READY=1 after the reload");
  EXPECT_EQ(reloaded.back()["STATUS"], "polling 1 meter on 1 line");
  EXPECT_TRUE(round_of(child, "feeder")) << "no round of the meter by its new name";

  child.send_signal(SIGTERM);
  read_until(socket, says("STOPPING"), "STOPPING=1");
  const e2e::RunResult run = child.wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("SIGHUP: " + site + " read again"), std::string::npos) << run.err;
}

TEST_F(HostService, SighupWithABadSiteFileKeepsTheRunningConfigurationAndSaysWhy) {
  TempDir dir;
  const std::string site = dir.file("site.json");
  write_file(site, site_file("incomer"));
  NotifySocket socket;
  Child child({kHostPath, "--config", site});
  read_until(socket, says("READY"), "READY=1");
  const int before = next_round(child)["round"].asInt();

  write_file(site, site_file("feeder", R"(, "colour": "red")"));
  child.send_signal(SIGHUP);
  read_until(socket, says("RELOADING"), "RELOADING=1");
  const std::vector<Notice> kept = read_until(socket, says("READY"), "READY=1 after the refusal");
  EXPECT_EQ(kept.back()["STATUS"], "polling 1 meter on 1 line");
  // The same polling goes on: its rounds count on, by the meter's old name.
  for (int i = 0; i < 3; ++i) {
    const Json::Value round = next_round(child);
    EXPECT_EQ(round["name"].asString(), "incomer");
    EXPECT_GT(round["round"].asInt(), before);
  }

  child.send_signal(SIGTERM);
  const e2e::RunResult run = child.wait();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string refusal = "SIGHUP: " + site + ":";
  const auto at = run.err.find(refusal);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
  EXPECT_NE(line.find("colour: unknown key"), std::string::npos) << line;
  EXPECT_NE(line.find("the running configuration is kept"), std::string::npos) << line;
}

TEST_F(HostService, SighupWithoutASiteFileIsSaidIgnored) {
  NotifySocket socket;
  Child child({kHostPath, "--interval", "0.2"});
  read_until(socket, says("READY"), "READY=1");
  child.send_signal(SIGHUP);
  // Still polling: SIGHUP no longer ends the process.
  next_round(child);
  next_round(child);
  child.send_signal(SIGTERM);
  const e2e::RunResult run = child.wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("SIGHUP ignored: there is no --config site file"), std::string::npos) << run.err;
}

// systemd names the journal's stream on a service's standard error in
// JOURNAL_STREAM; a service whose standard error goes elsewhere inherits it
// naming a stream it does not hold.
TEST(HostJournal, LinesToTheJournalCarryItsPrioritiesAndNoTimeOfTheirOwn) {
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "standard error is the journal's" : "JOURNAL_STREAM names another stream");
    TempDir dir;
    const std::string err_file = dir.file("err.txt");
    const std::string other = dir.file("other.txt");
    write_file(err_file, "");
    write_file(other, "");
    struct stat st {};
    ASSERT_EQ(::stat((journal ? err_file : other).c_str(), &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    Child child({kHostPath, "--rounds", "1", "--interval", "0"}, "", err_file);
    const e2e::RunResult run = child.wait();
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(run.status, 0);

    std::istringstream lines(e2e::read_file(err_file));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      if (journal) {
        // "<4>adw300-host: " for a warning, "<5>" for a notice.
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[1] >= '3' && line[1] <= '6' &&
                    line.compare(2, 14, ">adw300-host: ") == 0)
            << line;
      } else {
        // "2026-12-01T08:00:00.000000+00:00 adw300-host: "
        EXPECT_EQ(line.find(" adw300-host: "), 32u) << line;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << line;
      }
    }
    EXPECT_GT(count, 0);
  }
}

}  // namespace
