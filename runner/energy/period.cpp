#include "runner/energy/period.h"

#include <ctime>
#include <limits>

namespace runner::energy {
namespace {

// Units of durations: one table for the parser and its message.
struct Unit {
  char letter;
  int64_t ms;
};
constexpr Unit kUnits[] = {{'s', kSecondMs}, {'m', kMinuteMs}, {'h', kHourMs}, {'d', kDayMs}};
constexpr const char* kUnitWords = "s, m, h or d";

std::nullopt_t fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

// Calendar arithmetic on the wall clock: gmtime_r and timegm never look at
// the zone.
tm civil_of(int64_t wall_ms) {
  const time_t t = static_cast<time_t>(floor_div(wall_ms, kSecondMs));
  tm civil{};
  gmtime_r(&t, &civil);
  return civil;
}

int64_t month_start_ms(int year_since_1900, int month) {
  tm civil{};
  civil.tm_year = year_since_1900;
  civil.tm_mon = month;  // timegm carries a 12th month into the next year
  civil.tm_mday = 1;
  return static_cast<int64_t>(timegm(&civil)) * kSecondMs;
}

// The step of a grid of edges `step` apart from `origin`.
int64_t next_on_grid(int64_t origin, int64_t step, int64_t wall_ms, bool inclusive) {
  const int64_t at_or_before = origin + floor_div(wall_ms - origin, step) * step;
  return (inclusive && at_or_before == wall_ms) ? wall_ms : at_or_before + step;
}

}  // namespace

std::optional<int64_t> parse_duration_ms(std::string_view text, std::string* error) {
  const std::string quoted = "'" + std::string(text) + "'";
  if (text.empty())
    return fail(error, std::string("no duration given: a whole number and a unit (") + kUnitWords + "), e.g. 15m");
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 != text.size()) {
    return fail(error,
                quoted + " is not a duration: give a whole number and a unit (" + kUnitWords + "), e.g. 15m or 90s");
  }
  const Unit* unit = nullptr;
  for (const Unit& u : kUnits) {
    if (u.letter == text.back()) unit = &u;
  }
  if (unit == nullptr) {
    return fail(error, quoted + ": unknown unit '" + std::string(1, text.back()) + "' (" + kUnitWords + ")");
  }
  int64_t count = 0;
  for (size_t i = 0; i < digits; ++i) {
    count = count * 10 + (text[i] - '0');
    if (count * unit->ms > kMaxDays * kDayMs) {
      return fail(error, quoted + " is longer than " + std::to_string(kMaxDays) + " days");
    }
  }
  if (count == 0) {
    return fail(error, quoted + " is no time at all: give more than 0");
  }
  return count * unit->ms;
}

std::optional<Periodicity> parse_period(std::string_view text, std::string* error) {
  if (text == "day") return Periodicity::whole_days(1);
  if (text == "week") return Periodicity::week();
  if (text == "month") return Periodicity::month();
  std::string why;
  const std::optional<int64_t> ms = parse_duration_ms(text, &why);
  if (!ms) {
    return fail(error, why + "; or day, week or month");
  }
  if (text.back() == 'd') return Periodicity::whole_days(*ms / kDayMs);
  if (kDayMs % *ms != 0) {
    return fail(error, "'" + std::string(text) +
                           "' does not divide a day, so its periods would start at another time each day: give a "
                           "duration that does (15m, 1h, 8h ...) or whole days (2d)");
  }
  return Periodicity::clock(*ms);
}

int64_t next_wall_edge(const Periodicity& periodicity, int64_t anchor_day, int64_t wall_ms, bool inclusive) {
  switch (periodicity.kind) {
    case Periodicity::Kind::kClock:
      return next_on_grid(0, periodicity.step_ms, wall_ms, inclusive);
    case Periodicity::Kind::kDays:
      return next_on_grid(anchor_day * kDayMs, periodicity.days * kDayMs, wall_ms, inclusive);
    case Periodicity::Kind::kWeek:
      return next_on_grid(4 * kDayMs, 7 * kDayMs, wall_ms, inclusive);  // 1970-01-05 was a Monday
    case Periodicity::Kind::kMonth: {
      const tm civil = civil_of(wall_ms);
      const int64_t start = month_start_ms(civil.tm_year, civil.tm_mon);
      return (inclusive && start == wall_ms) ? start : month_start_ms(civil.tm_year, civil.tm_mon + 1);
    }
  }
  return std::numeric_limits<int64_t>::max();
}

PeriodClock::PeriodClock(const Periodicity& periodicity, LocalZone& zone, int64_t anchor_ms)
    : periodicity_(periodicity), zone_(zone), anchor_day_(floor_div(zone.wall_ms(anchor_ms), kDayMs)) {}

// The edge on the wall clock, taken back to UTC with the offset of the
// stretch it falls in. An edge past the stretch's end is looked for again
// from the end, with the next stretch's offset: an edge the clock skips is
// not there, an edge it passes twice is there twice.
int64_t PeriodClock::next_edge(int64_t utc_ms) {
  LocalZone::Piece piece = zone_.piece_at(utc_ms);
  int64_t wall = next_wall_edge(periodicity_, anchor_day_, utc_ms + piece.offset_ms, false);
  for (;;) {
    const int64_t edge = wall - piece.offset_ms;
    if (edge < piece.end_ms) return edge;
    const int64_t from = piece.end_ms;
    piece = zone_.piece_at(from);
    wall = next_wall_edge(periodicity_, anchor_day_, from + piece.offset_ms, true);
  }
}

int64_t PeriodClock::start_of(int64_t utc_ms) {
  // Back by more than the longest period, then forward edge by edge.
  int64_t longest = 32 * kDayMs;
  if (periodicity_.kind == Periodicity::Kind::kClock) longest = periodicity_.step_ms + kDayMs;
  if (periodicity_.kind == Periodicity::Kind::kDays) longest = (periodicity_.days + 1) * kDayMs;
  int64_t start = next_edge(utc_ms - longest);
  for (int64_t next = next_edge(start); next <= utc_ms; next = next_edge(start)) start = next;
  return start;
}

}  // namespace runner::energy
