// adw300-host as a systemd service (Type=notify): it tells the service
// manager when it is ready, reloading or stopping, with a status line for
// `systemctl status`, and feeds the watchdog (WatchdogSec=) only while every
// polling line is alive, so that a line thread stuck in a driver call or a
// lock gets the service restarted while the other lines run on.
//
// Outside systemd (no NOTIFY_SOCKET in the environment) every call returns at
// once and nothing is sent; without WatchdogSec= no thread is started.
//
// The watchdog: a thread of the notifier's own wakes every half interval and
// sends WATCHDOG=1 when each watched line has called alive() within the
// interval. When one has not, it sends no ping and says on STATUS= which
// lines are silent; systemd kills the service one interval after the last
// ping (Restart=on-failure starts it again). When the lines report again the
// pings resume and the status given last returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runner/service/line_watch.h"

namespace runner::service {

class Notifier {
 public:
  // Reads NOTIFY_SOCKET and WATCHDOG_USEC (for this process: WATCHDOG_PID) as
  // systemd sets them, and starts the watchdog's thread when both are there.
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  bool under_systemd() const { return under_systemd_; }
  // The watchdog's interval; none outside systemd or without WatchdogSec=.
  std::optional<std::chrono::microseconds> watchdog_interval() const { return interval_; }

  // The lines whose threads must report for the watchdog to be fed, by index;
  // each counts as having reported now. Call once the lines are open, before
  // their threads start, and again after a reload that changed them.
  void watch_lines(std::vector<std::string> names);
  // From line `line`'s thread, after every meter's round and at least once an
  // interval while it waits.
  void alive(std::size_t line);

  // READY=1: every line is open and polling starts; also after a reload.
  void ready(const std::string& status);
  // RELOADING=1: re-reading the configuration; ready() again when done, with
  // the new configuration or the one kept.
  void reloading(const std::string& status);
  // STOPPING=1: on the way out (SIGTERM, the last round of --rounds).
  void stopping(const std::string& status);
  void status(const std::string& status);

 private:
  void send(const std::string& message);
  void feed_watchdog();

  bool under_systemd_ = false;
  std::optional<std::chrono::microseconds> interval_;
  LineWatch lines_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::string status_;  // the last status given, shown again once no line is late
  std::thread feeder_;
};

}  // namespace runner::service
