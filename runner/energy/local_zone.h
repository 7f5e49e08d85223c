// The local time zone (TZ, as localtime_r reads it): its UTC offset and the
// instants where the offset changes. Periods, demand windows and tariffs
// follow the wall clock; between two changes of the offset the wall clock is
// UTC plus a constant, so everything else is arithmetic on "wall
// milliseconds" (local time read as if it were UTC), and the zone is asked
// once per edge, never per round.
//
// GCC 12's standard library has no time zones (std::chrono::zoned_time came
// with GCC 14) and the project is C++17: hence localtime_r and its
// tm_gmtoff.
#pragma once

#include <array>
#include <cstdint>

namespace runner::energy {

inline constexpr int64_t kSecondMs = 1000;
inline constexpr int64_t kMinuteMs = 60 * kSecondMs;
inline constexpr int64_t kHourMs = 60 * kMinuteMs;
inline constexpr int64_t kDayMs = 24 * kHourMs;

// Floor division and its remainder, for times before 1970 too.
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

class LocalZone {
 public:
  // A stretch of time with one UTC offset: [start_ms, end_ms). An end where
  // nothing changes (the offset is looked for kHorizonDays either side) is
  // harmless: the next piece carries on with the same offset.
  struct Piece {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    int64_t offset_ms = 0;  // local minus UTC
  };
  static constexpr int kHorizonDays = 35;

  // Reads TZ now (tzset), so a zone made after TZ changed follows it.
  LocalZone();

  Piece piece_at(int64_t utc_ms);
  int64_t offset_ms(int64_t utc_ms) { return piece_at(utc_ms).offset_ms; }
  int64_t wall_ms(int64_t utc_ms) { return utc_ms + offset_ms(utc_ms); }

 private:
  Piece find_piece(int64_t utc_ms) const;

  std::array<Piece, 2> cache_{};  // the last two pieces used: periods and demand steps ask about both sides of a change
  int cached_ = 0;
  int next_slot_ = 0;
};

}  // namespace runner::energy
