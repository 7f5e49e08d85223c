// Times as export, plot and their options write and read them: ISO 8601.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runner {

// A received time: "2026-12-12T16:36:43.125Z" (UTC, milliseconds).
std::string iso_utc(int64_t ms);

// A record's own stamp (stamp_seconds): "2024-03-05T07:04:09", without a
// zone, since the meter's host stamps local time and does not say which.
std::string iso_stamp(int64_t stamp_s);

// "2026-12-12", "2026-12-12T16:36", "2026-12-12T16:36:43.5", with "Z" or an
// offset ("+01:00", "-0530") for that zone, without one in local time ("T" or
// a space between date and time). Milliseconds since 1970, UTC; empty when
// the text is none of these.
std::optional<int64_t> parse_iso_time(const std::string& text);

}  // namespace runner
