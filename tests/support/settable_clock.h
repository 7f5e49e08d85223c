// The clock that the test and fuzz binaries link in place of the device's
// local clock (device/local_clock.h). It stands still until a test sets or
// advances it, so no test depends on when the second turns.
#pragma once

#include <functional>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace settable_clock {

// Where the clock stands before any test moves it: 2024-03-05 07:00:00.
boost::posix_time::ptime start_time();

void set(const boost::posix_time::ptime& now);
void advance(const boost::posix_time::time_duration& by);
boost::posix_time::ptime now();

// While it lives, runs `watch` each time the clock is read (before it
// answers), on the reading thread.
class ReadWatch {
 public:
  explicit ReadWatch(std::function<void()> watch);
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
};

}  // namespace settable_clock
