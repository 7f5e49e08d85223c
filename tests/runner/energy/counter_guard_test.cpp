#include "runner/energy/counter_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using runner::energy::Counter;
using runner::energy::CounterGuard;
using runner::energy::MeterGuard;
using runner::energy::ResetEvent;
using runner::energy::Sample;
using runner::energy::Verdict;

constexpr int64_t kMinute = 60'000;
// A 10 kV / 100 V PT and a 5000 A / 5 A CT: the meter's hundredths times
// 100 000 on the primary side.
constexpr int64_t kRatio = 100 * 1000;
constexpr int64_t kPast31 = 2'147'483'700;  // a 32-bit counter of the meter beyond 2^31

char letter(Verdict v) {
  switch (v) {
    case Verdict::kAccepted:
      return 'A';
    case Verdict::kHeld:
      return 'H';
    case Verdict::kPending:
      return 'P';
    case Verdict::kReset:
      return 'R';
  }
  return '?';
}

// Readings a minute apart -> the verdict of each (A accepted, H held, P
// pending, R a reset taken), the counted value at the end, and the resets (the meter's
// reading before, its first reading after, the minute it was first seen).
TEST(CounterGuard, SequencesTable) {
  struct Reset {
    int64_t old_cwh, new_cwh;
    int minute;
  };
  struct Case {
    const char* name;
    std::vector<int64_t> readings;
    const char* verdicts;
    int64_t value;
    std::vector<Reset> resets;
  };
  const Case cases[] = {
      {"steady", {100, 150, 150, 200}, "AAAA", 200, {}},
      {"a 0 glitch", {1000, 0, 1010}, "AHA", 1010, {}},
      {"a single step back", {1000, 990, 1010}, "AHA", 1010, {}},
      {"a step back for two rounds, then on", {1000, 990, 995, 1010}, "AHHA", 1010, {}},
      {"0 glitches between readings", {1000, 0, 1001, 0, 1002}, "AHAHA", 1002, {}},
      // The run persists: what was counted before plus what the new meter
      // counted from its first reading (500 -> 530).
      {"a replacement", {1000, 500, 510, 520, 530}, "AHHRA", 1000 + 30, {{1000, 500, 1}}},
      {"a reset to 0", {1000, 0, 0, 0, 5}, "AHHRA", 1005, {{1000, 0, 1}}},
      // A run that goes back within itself starts again (400 after 500).
      {"an unsteady run", {1000, 500, 400, 450, 460}, "AHHHR", 1000 + 60, {{1000, 400, 2}}},
      // A first reading of 0 may be a glitch: the next real reading adds no
      // phantom energy; zeros that persist are a counter that never moved.
      {"a 0 first", {0, 1000, 1010}, "PAA", 1010, {}},
      {"zeros from the start", {0, 0, 0, 0}, "PPAA", 0, {}},
      {"past 2^31 with PT x CT", {kPast31 * kRatio, (kPast31 + 100) * kRatio, 0, (kPast31 + 200) * kRatio},
       "AAHA", (kPast31 + 200) * kRatio, {}},
      {"a replacement past 2^31",
       {kPast31 * kRatio, 100 * kRatio, 150 * kRatio, 200 * kRatio},
       "AHHR",
       (kPast31 + 100) * kRatio,
       {{kPast31 * kRatio, 100 * kRatio, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CounterGuard guard;
    std::string verdicts;
    std::vector<Reset> resets;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      ResetEvent event;
      const Verdict v = guard.feed(static_cast<int64_t>(i) * kMinute, c.readings[i], &event);
      verdicts += letter(v);
      if (v == Verdict::kReset) {
        EXPECT_EQ(event.decided_ms, static_cast<int64_t>(i) * kMinute);
        resets.push_back({event.old_cwh, event.new_cwh, static_cast<int>(event.time_ms / kMinute)});
      }
    }
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(guard.value(), c.value);
    ASSERT_EQ(resets.size(), c.resets.size());
    for (size_t i = 0; i < resets.size(); ++i) {
      EXPECT_EQ(resets[i].old_cwh, c.resets[i].old_cwh);
      EXPECT_EQ(resets[i].new_cwh, c.resets[i].new_cwh);
      EXPECT_EQ(resets[i].minute, c.resets[i].minute);
    }
    EXPECT_EQ(guard.held(), static_cast<uint64_t>(std::count(verdicts.begin(), verdicts.end(), 'H')));
  }
}

// The four counters are judged apart; a meter's first held reading is
// reported once, and a round that is not later than the one before changes
// nothing.
TEST(CounterGuard, MeterSaysItsFirstHoldOnceAndIgnoresRoundsOutOfOrder) {
  MeterGuard meter;
  EXPECT_FALSE(meter.feed(Sample{0, 100, 10, 50, 0}).first_hold);  // a first 0 is no glitch yet
  auto round = meter.feed(Sample{kMinute, 110, 0, 55, 0});  // export glitches
  EXPECT_EQ(round.verdicts[1], Verdict::kHeld);
  EXPECT_EQ(round.verdicts[0], Verdict::kAccepted);
  EXPECT_TRUE(round.first_hold);
  round = meter.feed(Sample{2 * kMinute, 0, 11, 56, 0});  // import glitches
  EXPECT_TRUE(round.any_held());
  EXPECT_FALSE(round.first_hold);

  round = meter.feed(Sample{2 * kMinute, 500, 500, 500, 500});
  EXPECT_TRUE(round.out_of_order);
  EXPECT_EQ(meter.values(), (runner::energy::Counters{110, 11, 56, 0}));
  EXPECT_TRUE(meter.counter(Counter::kExportReactive).has_value());  // three zeros
  EXPECT_EQ(meter.held_rounds(), 2u);
}

}  // namespace
