// The runner's two clocks and its one conversion between them and numbers:
// the wall clock for what people and stores read (times of rounds), the
// steady clock for what is measured (ages, periods, waits).
#pragma once

#include <chrono>
#include <cstdint>

namespace runner {

using WallClock = std::chrono::system_clock;
using MonoClock = std::chrono::steady_clock;

constexpr double kMsPerS = 1e3;

inline double seconds_since_epoch(WallClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Milliseconds since 1970, UTC.
inline int64_t ms_since_epoch(WallClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

inline double seconds_between(MonoClock::time_point from, MonoClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace runner
