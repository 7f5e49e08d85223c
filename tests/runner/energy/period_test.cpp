/*
 * Checks two things: how the texts an "every" option takes are parsed, and where PeriodClock puts
 * its edges. parse_period turns a text into a Periodicity of some kind. A clock kind carries
 * step_ms, a day kind carries a day count, and week and month carry neither. A refused text leaves
 * a reason in the error string. The edge table sets a zone per case with ScopedTz before it makes
 * the LocalZone and the PeriodClock, and keeps it until that case ends. It then walks next_edge
 * from the anchor and checks start_of inside each period.
 */
#include "runner/energy/period.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "energy_test_support.h"

namespace {

using energy_test::at;
using energy_test::ScopedTz;
using energy_test::utc_text;
using runner::energy::kDayMs;
using runner::energy::kHourMs;
using runner::energy::kMinuteMs;
using runner::energy::LocalZone;
using runner::energy::parse_period;
using runner::energy::PeriodClock;
using runner::energy::Periodicity;
using Kind = runner::energy::Periodicity::Kind;

// "24h" is expected to stay a clock step of kDayMs, not to become one calendar day. The two differ
// on days of 23 or 25 hours.
TEST(Period, ParsesWhatEveryTakes) {
  struct Case {
    const char* text;
    Kind kind;
    int64_t step_ms;
    int64_t days;
  };
  const Case cases[] = {
      {"15m", Kind::kClock, 15 * kMinuteMs, 0},
      {"1h", Kind::kClock, kHourMs, 0},
      {"90s", Kind::kClock, 90'000, 0},
      {"24h", Kind::kClock, kDayMs, 0},
      {"day", Kind::kDays, 0, 1},
      {"1d", Kind::kDays, 0, 1},
      {"3d", Kind::kDays, 0, 3},
      {"week", Kind::kWeek, 0, 0},
      {"month", Kind::kMonth, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto periodicity = parse_period(c.text, &error);
    // Stops this case on refusal, and prints the reason. The dereferences below need a value.
    ASSERT_TRUE(periodicity) << error;
    EXPECT_EQ(periodicity->kind, c.kind);
    EXPECT_EQ(periodicity->step_ms, c.step_ms);
    EXPECT_EQ(periodicity->days, c.days);
  }
}

// Reasons are matched as substrings, so a case names only the telling part of the message.
// "99999999999999999999s" does not fit in 64 bits, yet it must still be refused by the length
// bound. "7h" is refused because 24 is not a multiple of 7. "48h" is refused for not dividing a
// day even though it is under 366 days.
TEST(Period, RefusesWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "no duration given"},
      {"15", "'15' is not a duration"},
      {"1.5h", "'1.5h' is not a duration"},
      {"-1h", "'-1h' is not a duration"},
      {"fortnight", "'fortnight' is not a duration"},
      {"15x", "'15x': unknown unit 'x' (s, m, h or d)"},
      {"0m", "'0m' is no time at all"},
      {"400d", "'400d' is longer than 366 days"},
      {"99999999999999999999s", "is longer than 366 days"},
      {"7h", "'7h' does not divide a day"},
      {"48h", "'48h' does not divide a day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // A refusal is an empty optional, not a thrown error.
    EXPECT_FALSE(parse_period(c.text, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Edges from a first one on: days and months follow the calendar, steps
// the wall clock, across the clock's changes (Berlin: 2024-03-31 02:00 ->
// 03:00, 2024-10-27 03:00 -> 02:00).
TEST(Period, EdgesTable) {
  struct Case {
    const char* name;
    const char* zone;
    Periodicity periodicity;
    // Each edge after the first is the expected next_edge of the one before it.
    std::vector<const char*> edges;  // the first is the anchor
  };
  // Steps follow the wall clock but still land on real instants. In spring, 01:00+01:00 (00:00Z)
  // steps to 03:00+02:00 (01:00Z), one real hour. In autumn, 02:45+02:00 (00:45Z) steps to
  // 02:00+01:00 (01:00Z). That instant is also 03:00+02:00.
  const Case cases[] = {
      {"a day of 23 hours",
       "Europe/Berlin",
       Periodicity::whole_days(1),
       {"2024-03-30T00:00+01:00", "2024-03-31T00:00+01:00", "2024-04-01T00:00+02:00", "2024-04-02T00:00+02:00"}},
      {"a day of 25 hours",
       "Europe/Berlin",
       Periodicity::whole_days(1),
       {"2024-10-26T00:00+02:00", "2024-10-27T00:00+02:00", "2024-10-28T00:00+01:00"}},
      {"hours as the clock goes forward: no 02:00",
       "Europe/Berlin",
       Periodicity::clock(kHourMs),
       {"2024-03-31T00:00+01:00", "2024-03-31T01:00+01:00", "2024-03-31T03:00+02:00", "2024-03-31T04:00+02:00"}},
      {"hours as the clock goes back: 02:00 twice",
       "Europe/Berlin",
       Periodicity::clock(kHourMs),
       {"2024-10-27T01:00+02:00", "2024-10-27T02:00+02:00", "2024-10-27T02:00+01:00", "2024-10-27T03:00+01:00"}},
      {"quarters as the clock goes back",
       "Europe/Berlin",
       Periodicity::clock(15 * kMinuteMs),
       {"2024-10-27T02:30+02:00", "2024-10-27T02:45+02:00", "2024-10-27T02:00+01:00", "2024-10-27T02:15+01:00"}},
      {"months of a leap year",
       "Europe/Berlin",
       Periodicity::month(),
       {"2024-01-01T00:00+01:00", "2024-02-01T00:00+01:00", "2024-03-01T00:00+01:00", "2024-04-01T00:00+02:00",
        "2024-05-01T00:00+02:00"}},
      {"February of a common year",
       "Europe/Berlin",
       Periodicity::month(),
       {"2023-02-01T00:00+01:00", "2023-03-01T00:00+01:00"}},
      {"months over the clock going back and the year's end",
       "Europe/Berlin",
       Periodicity::month(),
       {"2024-10-01T00:00+02:00", "2024-11-01T00:00+01:00", "2024-12-01T00:00+01:00", "2025-01-01T00:00+01:00",
        "2025-02-01T00:00+01:00"}},
      {"ISO weeks from Monday",
       "Europe/Berlin",
       Periodicity::week(),
       {"2024-03-25T00:00+01:00", "2024-04-01T00:00+02:00", "2024-04-08T00:00+02:00"}},
      {"weeks over the year's end",
       "Europe/Berlin",
       Periodicity::week(),
       {"2024-12-23T00:00+01:00", "2024-12-30T00:00+01:00", "2025-01-06T00:00+01:00"}},
      {"3 days from the anchor's day",
       "Europe/Berlin",
       Periodicity::whole_days(3),
       {"2024-03-30T00:00+01:00", "2024-04-02T00:00+02:00", "2024-04-05T00:00+02:00"}},
      // Hours on the local clock, not on UTC's.
      {"hours at +05:30",
       "Asia/Kolkata",
       Periodicity::clock(kHourMs),
       {"2024-06-01T10:00+05:30", "2024-06-01T11:00+05:30", "2024-06-01T12:00+05:30"}},
      {"days without a change of the clock",
       "Asia/Shanghai",
       Periodicity::whole_days(1),
       {"2024-03-30T00:00+08:00", "2024-03-31T00:00+08:00", "2024-04-01T00:00+08:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTz tz(c.zone);
    LocalZone zone;
    // The anchor fixes where counting starts, for example which day begins each run of 3 days.
    PeriodClock clock(c.periodicity, zone, at(c.edges.front()));
    for (size_t i = 0; i + 1 < c.edges.size(); ++i) {
      const int64_t start = at(c.edges[i]), end = at(c.edges[i + 1]);
      // Compared as UTC text so that a failure prints readable instants instead of raw
      // milliseconds.
      EXPECT_EQ(utc_text(clock.next_edge(start)), utc_text(end)) << "after " << c.edges[i];
      // Anywhere in the period, its start is the edge before.
      EXPECT_EQ(utc_text(clock.start_of(start)), utc_text(start));
      // Any instant in [start, end) must map back to start. On the 25-hour day of 2024-10-27, the
      // midpoint is 12.5 hours after 00:00+02:00, at 11:30+01:00, and it is still that day. end -
      // 1 checks that the end is exclusive.
      EXPECT_EQ(utc_text(clock.start_of(start + (end - start) / 2)), utc_text(start));
      EXPECT_EQ(utc_text(clock.start_of(end - 1)), utc_text(start));
    }
  }
}

}  // namespace
