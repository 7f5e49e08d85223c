// The notices adw300-host gives systemd, read from a stand-in for the notify
// socket: readiness, reload and stop in order with their status, nothing
// outside systemd, and the watchdog fed only while every line reports.
#include "runner/service/notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "notify_socket.h"

namespace {

using namespace std::chrono_literals;
using runner::service::Notifier;
using service_test::Notice;
using service_test::NotifySocket;

// How long a test waits for what takes a fraction of it: a guard against a
// hung notifier, not a measure.
constexpr auto kGuard = 30s;
// The watchdog interval the tests ask for: short, so that lateness shows
// soon; nothing is asserted about how soon.
constexpr int64_t kWatchdogUsec = 300000;

int64_t monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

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
  ADD_FAILURE() << "no notice " << what << " within " << kGuard.count() << " s";
  return seen;
}

bool is_ping(const Notice& notice) {
  return notice["WATCHDOG"] == "1";
}

// The watchdog's environment as systemd sets it, put back after the test.
class ServiceEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ServiceEnvironment, ReadyReloadAndStopAreSaidInOrderWithTheirStatus) {
  NotifySocket socket;
  Notifier notifier;
  ASSERT_TRUE(notifier.under_systemd());
  EXPECT_FALSE(notifier.watchdog_interval());

  notifier.ready("polling 3 meters on 2 lines");
  const int64_t before_reload = monotonic_usec();
  notifier.reloading("reading /etc/adw300/site.json");
  const int64_t after_reload = monotonic_usec();
  notifier.ready("kept the running configuration: site.json:3: lines[0].baud: 9601 is not a standard rate");
  notifier.stopping("stopping on SIGTERM");

  std::vector<Notice> notices;
  for (int i = 0; i < 4; ++i) {
    const auto notice = socket.next(std::chrono::duration_cast<std::chrono::milliseconds>(kGuard));
    ASSERT_TRUE(notice) << "notice " << i;
    notices.push_back(*notice);
  }
  EXPECT_EQ(notices[0].text, "READY=1\nSTATUS=polling 3 meters on 2 lines");
  // RELOADING=1 carries the time it began, which newer systemd wants beside it.
  EXPECT_EQ(notices[1].fields.size(), 3u) << notices[1].text;
  EXPECT_EQ(notices[1]["RELOADING"], "1");
  EXPECT_EQ(notices[1]["STATUS"], "reading /etc/adw300/site.json");
  const int64_t reload_usec = std::stoll(notices[1]["MONOTONIC_USEC"]);
  EXPECT_GE(reload_usec, before_reload);
  EXPECT_LE(reload_usec, after_reload);
  EXPECT_EQ(notices[2].text,
            "READY=1\nSTATUS=kept the running configuration: site.json:3: lines[0].baud: 9601 is not a standard rate");
  EXPECT_EQ(notices[3].text, "STOPPING=1\nSTATUS=stopping on SIGTERM");
  EXPECT_FALSE(socket.next(0ms)) << "nothing else";
}

// A status names what the runner read (a site file's message, a line's
// name): a line break in it must not become an assignment of its own.
TEST_F(ServiceEnvironment, AStatusStaysOneAssignment) {
  NotifySocket socket;
  Notifier notifier;
  notifier.status("site.json:2: lines[0].name\nREADY=1");
  notifier.ready("line \"a\nSTOPPING=1\"");

  const auto status = socket.next(std::chrono::duration_cast<std::chrono::milliseconds>(kGuard));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, "STATUS=site.json:2: lines[0].name READY=1");
  const auto ready = socket.next(std::chrono::duration_cast<std::chrono::milliseconds>(kGuard));
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->has("STOPPING")) << ready->text;
  EXPECT_EQ(ready->fields.size(), 2u) << ready->text;
}

// Whether the watchdog runs, by what systemd put in the environment; without
// NOTIFY_SOCKET nothing at all is sent.
TEST_F(ServiceEnvironment, TheWatchdogRunsOnlyWhenSystemdAsksForIt) {
  struct Case {
    const char* what;
    bool notify_socket;
    const char* watchdog_usec;  // nullptr: unset
    enum { kUnset, kOurs, kAnother } watchdog_pid;
    bool watchdog;
  };
  const Case cases[] = {
      {"outside systemd", false, "300000", Case::kOurs, false},
      {"a service without WatchdogSec=", true, nullptr, Case::kUnset, false},
      {"WatchdogSec=", true, "300000", Case::kUnset, true},
      {"WatchdogSec= for this process", true, "300000", Case::kOurs, true},
      // A child that inherited its parent's environment must not ping for it.
      {"WatchdogSec= for another process", true, "300000", Case::kAnother, false},
      {"an interval that is not a number", true, "soon", Case::kUnset, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    NotifySocket socket(c.notify_socket);
    if (c.watchdog_usec) ::setenv("WATCHDOG_USEC", c.watchdog_usec, 1);
    if (c.watchdog_pid != Case::kUnset) {
      const pid_t pid = c.watchdog_pid == Case::kOurs ? ::getpid() : ::getppid();
      ::setenv("WATCHDOG_PID", std::to_string(pid).c_str(), 1);
    }
    {
      Notifier notifier;
      EXPECT_EQ(notifier.under_systemd(), c.notify_socket);
      EXPECT_EQ(notifier.watchdog_interval().has_value(), c.watchdog);
      if (c.watchdog) {
        EXPECT_EQ(*notifier.watchdog_interval(), std::chrono::microseconds(kWatchdogUsec));
      }
      notifier.watch_lines({"line1"});
      notifier.alive(0);
      notifier.ready("polling");
      notifier.stopping("stopping");
    }
    if (!c.notify_socket) {
      // Told now, a notifier's first word is the first the socket hears.
      socket.announce();
      Notifier().status("marker");
      const auto first = socket.next(std::chrono::duration_cast<std::chrono::milliseconds>(kGuard));
      ASSERT_TRUE(first);
      EXPECT_EQ(first->text, "STATUS=marker");
    }
  }
}

// A polling line's thread: alive() every few milliseconds while it runs.
class ReportingLine {
 public:
  ReportingLine(Notifier& notifier, std::size_t index)
      : thread_([this, &notifier, index] {
          while (!quit_) {
            if (reporting_) notifier.alive(index);
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~ReportingLine() {
    quit_ = true;
    thread_.join();
  }
  ReportingLine(const ReportingLine&) = delete;
  ReportingLine& operator=(const ReportingLine&) = delete;

  void stall() { reporting_ = false; }
  void resume() { reporting_ = true; }

 private:
  std::atomic<bool> quit_{false};
  std::atomic<bool> reporting_{true};
  std::thread thread_;
};

bool names_silent(const Notice& notice, const std::string& line) {
  return notice["STATUS"].find(line + " silent for ") != std::string::npos;
}

TEST_F(ServiceEnvironment, TheWatchdogIsFedOnlyWhileEveryLineReports) {
  NotifySocket socket;
  ::setenv("WATCHDOG_USEC", std::to_string(kWatchdogUsec).c_str(), 1);
  Notifier notifier;
  ASSERT_TRUE(notifier.watchdog_interval());
  notifier.watch_lines({"panel-a", "panel-b"});
  ReportingLine panel_a(notifier, 0);
  ReportingLine panel_b(notifier, 1);
  notifier.ready("polling 4 meters on 2 lines");

  // Both lines report: pings, and READY=1 once among them.
  std::vector<Notice> seen;
  for (int pings = 0; pings < 3; ++pings) {
    const std::vector<Notice> more = read_until(socket, is_ping, "WATCHDOG=1 while both lines report");
    ASSERT_FALSE(more.empty());
    seen.insert(seen.end(), more.begin(), more.end());
  }
  int ready = 0;
  for (const Notice& notice : seen) ready += notice["READY"] == "1";
  EXPECT_EQ(ready, 1);

  // panel-b stops reporting: it is named on STATUS=, and from then on no ping
  // goes out (the pings before it were sent while it was within the interval).
  panel_b.stall();
  read_until(
      socket, [](const Notice& n) { return names_silent(n, "panel-b"); }, "naming panel-b silent");
  for (int i = 0; i < 4; ++i) {
    const auto notice = socket.next(std::chrono::milliseconds(kWatchdogUsec / 1000));
    if (notice) {
      EXPECT_FALSE(is_ping(*notice)) << "a ping while panel-b is silent";
    }
  }

  // It reports again before systemd gave up: the pings resume, and the
  // status given last comes back.
  panel_b.resume();
  const std::vector<Notice> resumed = read_until(socket, is_ping, "WATCHDOG=1 once panel-b reports again");
  ASSERT_FALSE(resumed.empty());
  const auto restored = socket.next(std::chrono::duration_cast<std::chrono::milliseconds>(kGuard));
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->text, "STATUS=polling 4 meters on 2 lines");

  // Silent again, then a reload to a site without panel-b: only panel-a is
  // watched from then on, and the pings resume.
  panel_b.stall();
  read_until(
      socket, [](const Notice& n) { return names_silent(n, "panel-b"); }, "naming panel-b silent again");
  notifier.reloading("reading site.json");
  notifier.watch_lines({"panel-a"});
  notifier.ready("polling 2 meters on 1 line");
  read_until(
      socket, [](const Notice& n) { return n["READY"] == "1"; }, "READY=1 after the reload");
  read_until(socket, is_ping, "WATCHDOG=1 after the reload");
}

}  // namespace
