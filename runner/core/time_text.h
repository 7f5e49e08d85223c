// Times as the runner writes and reads them, in one place: ISO 8601.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runner/core/clocks.h"

namespace runner {

// Local time with the offset from UTC: "2026-12-12T16:30:01.123456+01:00"
// (decimals 6), "2026-12-12T16:30:01.123+01:00" (3), "2026-12-12T16:30:01+01:00" (0).
std::string iso_time(WallClock::time_point when, int decimals);

// A received time: "2026-12-12T16:36:43.125Z" (UTC, milliseconds).
std::string iso_utc(int64_t ms);
inline std::string iso_utc(WallClock::time_point when) {
  return iso_utc(ms_since_epoch(when));
}

// A record's own stamp (stamp_seconds): "2024-03-05T07:04:09", without a
// zone, since the meter's host stamps local time and does not say which.
std::string iso_stamp(int64_t stamp_s);

// "2026-12-12", "2026-12-12T16:36", "2026-12-12T16:36:43.5", with "Z" or an
// offset ("+01:00", "-0530") for that zone, without one in local time ("T" or
// a space between date and time). Milliseconds since 1970, UTC; empty when
// the text is none of these.
std::optional<int64_t> parse_iso_time(const std::string& text);

}  // namespace runner
