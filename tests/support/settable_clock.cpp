#include "tests/support/settable_clock.h"

#include <mutex>
#include <utility>

#include "device/local_clock.h"

namespace {

// Read by the polling thread and by readers on other threads in the
// concurrency tests: a 64-bit time is not written atomically on 32-bit ARM.
std::mutex clock_mutex;
boost::posix_time::ptime clock_now = settable_clock::start_time();
std::function<void()> read_watch;

}  // namespace

namespace settable_clock {

boost::posix_time::ptime start_time() {
  return {boost::gregorian::date(2024, 3, 5), boost::posix_time::hours(7)};
}

void set(const boost::posix_time::ptime& now) {
  const std::lock_guard<std::mutex> lock(clock_mutex);
  clock_now = now;
}

void advance(const boost::posix_time::time_duration& by) {
  const std::lock_guard<std::mutex> lock(clock_mutex);
  clock_now += by;
}

boost::posix_time::ptime now() {
  const std::lock_guard<std::mutex> lock(clock_mutex);
  return clock_now;
}

ReadWatch::ReadWatch(std::function<void()> watch) {
  const std::lock_guard<std::mutex> lock(clock_mutex);
  read_watch = std::move(watch);
}

ReadWatch::~ReadWatch() {
  const std::lock_guard<std::mutex> lock(clock_mutex);
  read_watch = nullptr;
}

}  // namespace settable_clock

boost::posix_time::ptime local_time_now() {
  std::function<void()> watch;
  {
    const std::lock_guard<std::mutex> lock(clock_mutex);
    watch = read_watch;
  }
  if (watch) watch();
  return settable_clock::now();
}
