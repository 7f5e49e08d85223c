#include "line/line_clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace line {

namespace {

// The least slack the kernel accepts: 1 ns (0 would mean "the default").
constexpr unsigned long kExactTimerSlackNs = 1;

// How long before a deadline a wait stops sleeping and watches the clock
// instead. A sleeping thread wakes 30 to 100 us late on the build machine
// (a virtual machine), even with the timer slack at 1 ns; 22 such waits
// cost about 1.5 % of a round at 115200 baud. Longer margins measured no
// better.
constexpr auto kSpinBeforeDeadline = std::chrono::microseconds(100);

void sleep_to(LineClock::time_point deadline) {
  const auto since_boot = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec at{};
  at.tv_sec = static_cast<time_t>(since_boot.count() / 1'000'000'000);
  at.tv_nsec = static_cast<long>(since_boot.count() % 1'000'000'000);
  // A signal handler may cut the sleep short; the deadline stays the same.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

void wait_until(LineClock::time_point deadline) {
  if (LineClock::now() < deadline - kSpinBeforeDeadline) sleep_to(deadline - kSpinBeforeDeadline);
  while (LineClock::now() < deadline) {
  }
}

void keep_timers_exact() {
  prctl(PR_SET_TIMERSLACK, kExactTimerSlackNs, 0, 0, 0);
}

LineClock::duration line_duration(double seconds) {
  return std::chrono::duration_cast<LineClock::duration>(std::chrono::duration<double>(seconds));
}

LineClock::duration character_time(const SerialLine& line) {
  return line_duration(character_time_s(line));
}

LineClock::duration frame_silence(const SerialLine& line) {
  return line_duration(frame_silence_s(line));
}

}  // namespace line
