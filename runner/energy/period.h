// Report periods and demand steps: what --every and --demand-window take, and
// the edges they put on the wall clock.
//
//   15m, 1h, 90s, 2h ... (a duration that divides a day): edges where the
//     local time of day is a multiple of it, counted from midnight (15m:
//     00:00, 00:15 ...). Across a change of the clock each period is the
//     real time between two such edges: on the night the clock goes back
//     the hour from 02:00 is there twice, on the night it goes forward
//     02:00-03:00 is not there at all.
//   day, 3d ... (whole days): local midnights, n at a time counted from the
//     anchor's day; a day is 23 or 25 hours across a change of the clock.
//   week: Mondays at 00:00 (ISO weeks).
//   month: the 1st at 00:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runner/energy/local_zone.h"

namespace runner::energy {

struct Periodicity {
  enum class Kind : uint8_t { kClock, kDays, kWeek, kMonth };
  Kind kind = Kind::kClock;
  int64_t step_ms = 0;  // kClock: divides a day
  int64_t days = 0;     // kDays

  static Periodicity clock(int64_t step_ms) { return {Kind::kClock, step_ms, 0}; }
  static Periodicity whole_days(int64_t n) { return {Kind::kDays, 0, n}; }
  static Periodicity week() { return {Kind::kWeek, 0, 0}; }
  static Periodicity month() { return {Kind::kMonth, 0, 0}; }
};

// The longest duration or run of days taken: a year.
inline constexpr int64_t kMaxDays = 366;

// "90s", "10m", "2h", "3d": a whole number and a unit (s, m, h, d). Empty,
// with the reason in `error`, otherwise.
std::optional<int64_t> parse_duration_ms(std::string_view text, std::string* error);

// "15m", "1h", "day", "week", "month" or a duration: one that divides a day,
// or whole days ("7h" is refused: its edges would drift across the days).
std::optional<Periodicity> parse_period(std::string_view text, std::string* error);

// The first edge after a time on the wall clock (wall ms: local time read as
// UTC); at or after it when `inclusive`. `anchor_day` (days since 1970 on
// the wall clock) counts whole-day periods.
int64_t next_wall_edge(const Periodicity& periodicity, int64_t anchor_day, int64_t wall_ms, bool inclusive);

// A period's edges as instants (UTC ms) in the local zone.
class PeriodClock {
 public:
  // `anchor_ms`: whole-day periods count from its local midnight.
  PeriodClock(const Periodicity& periodicity, LocalZone& zone, int64_t anchor_ms);

  // The first edge after `utc_ms`.
  int64_t next_edge(int64_t utc_ms);
  // The last edge at or before `utc_ms`: the start of its period.
  int64_t start_of(int64_t utc_ms);

 private:
  Periodicity periodicity_;
  LocalZone& zone_;
  int64_t anchor_day_;
};

}  // namespace runner::energy
