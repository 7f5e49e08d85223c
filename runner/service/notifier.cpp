#include "runner/service/notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace runner::service {

namespace {

// The shortest pause of the watchdog's thread, whatever interval it is given.
constexpr auto kShortestPause = std::chrono::milliseconds(1);

// sd_notify's message is one assignment per line: a line break in a status
// text would end it and start an assignment of the text's own.
std::string status_assignment(const std::string& text) {
  std::string line = "STATUS=" + text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// CLOCK_MONOTONIC in microseconds, as RELOADING=1 wants it beside itself.
int64_t monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string silent_lines(const std::vector<LineWatch::Late>& late) {
  std::string text = "watchdog not fed: line";
  text += late.size() > 1 ? "s " : " ";
  for (std::size_t i = 0; i < late.size(); ++i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(late[i].silent).count();
    text += (i == 0 ? "" : ", ") + late[i].name + " silent for " + std::to_string(ms) + " ms";
  }
  return text;
}

std::string names_of(const std::vector<LineWatch::Late>& late) {
  std::string names;
  for (const LineWatch::Late& line : late) names += line.name + '\n';
  return names;
}

}  // namespace

Notifier::Notifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  under_systemd_ = socket != nullptr && *socket != '\0';
  uint64_t usec = 0;
  // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID, if set, is ours.
  if (under_systemd_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    interval_ = std::chrono::microseconds(usec);
    feeder_ = std::thread([this] { feed_watchdog(); });
  }
}

Notifier::~Notifier() {
  if (!feeder_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  feeder_.join();
}

void Notifier::watch_lines(std::vector<std::string> names) {
  if (interval_) lines_.watch(std::move(names), LineWatch::Clock::now());
}

void Notifier::alive(std::size_t line) {
  if (interval_) lines_.alive(line, LineWatch::Clock::now());
}

void Notifier::ready(const std::string& status) {
  if (!under_systemd_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  send("READY=1\n" + status_assignment(status));
}

void Notifier::reloading(const std::string& status) {
  if (!under_systemd_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonic_usec()) + "\n" + status_assignment(status));
}

void Notifier::stopping(const std::string& status) {
  if (!under_systemd_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  send("STOPPING=1\n" + status_assignment(status));
}

void Notifier::status(const std::string& status) {
  if (!under_systemd_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }
  send(status_assignment(status));
}

void Notifier::send(const std::string& message) {
  // Nothing to do when it fails: systemd, which waits for the message, times
  // the service out and says so in the journal.
  sd_notify(0, message.c_str());
}

void Notifier::feed_watchdog() {
  // Half the interval between checks, as sd_watchdog_enabled(3) advises: a
  // ping is never more than half an interval late.
  const auto pause = std::max<std::chrono::microseconds>(*interval_ / 2, kShortestPause);
  std::string late_said;  // the silent lines last named on STATUS=
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, pause, [this] { return quit_; })) {
    const std::vector<LineWatch::Late> late = lines_.late(LineWatch::Clock::now(), *interval_);
    const std::string status = status_;
    lock.unlock();
    if (late.empty()) {
      send("WATCHDOG=1");
      if (!late_said.empty()) send(status_assignment(status));
      late_said.clear();
    } else if (names_of(late) != late_said) {
      send(status_assignment(silent_lines(late)));
      late_said = names_of(late);
    }
    lock.lock();
  }
}

}  // namespace runner::service
