// Which polling lines have reported lately. Each line's thread calls alive()
// after every meter's round and while it waits between rounds; the watchdog
// is fed only while no watched line is late. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace runner::service {

class LineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  struct Late {
    std::string name;
    Clock::duration silent;  // since the line last reported
  };

  // The lines to watch, by index, each counting as having reported at `now`;
  // replaces the lines watched before (a reload that changed the site).
  void watch(std::vector<std::string> names, Clock::time_point now);

  // An index that is not watched (a line added after watch()) is ignored.
  void alive(std::size_t line, Clock::time_point now);

  // The lines that have not reported for longer than `allowed`, in index order.
  std::vector<Late> late(Clock::time_point now, Clock::duration allowed) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<Clock::time_point> reported_;
};

}  // namespace runner::service
