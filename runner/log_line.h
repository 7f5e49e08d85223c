// The runner's own lines on standard error, and the one time format of its
// output: ISO 8601 local time with the offset from UTC, to the microsecond
// where a line needs it.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>

namespace runner {

using WallClock = std::chrono::system_clock;

// "2026-12-12T16:30:01.123456+01:00" (decimals 6), "2026-12-12T16:30:01+01:00" (decimals 0).
std::string iso_time(WallClock::time_point when, int decimals);

// Starts one of the runner's lines on standard error: the time to the
// microsecond and "adw300-host: ". Returns `err` for the rest of the line.
std::ostream& note(std::ostream& err);

}  // namespace runner
