/*
 * Checks the 15-minute demand that MeterEnergy derives from rounds generated off a stepwise power
 * profile: each completed window's end, length and average kW is compared with a hand-computed
 * figure. completed_windows feeds rounds one at a time and keeps each newly completed window that
 * demand_now reports. expect_windows then compares those windows with the expected list. hourly
 * limits a report to the one clock hour from 10:00 to 11:00. The tests cover aligned windows,
 * steps between rounds, sliding windows, live figures across a month's end, and check_demand's
 * refusals, all in Berlin time.
 */
#include "runner/energy/demand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "energy_test_support.h"
#include "runner/energy/meter_energy.h"

namespace {

using energy_test::at;
using energy_test::Power;
using energy_test::Rounds;
using energy_test::samples;
using energy_test::ScopedTz;
using energy_test::utc_text;
using runner::energy::DemandOptions;
using runner::energy::DemandWindow;
using runner::energy::kHourMs;
using runner::energy::kMinuteMs;
using runner::energy::LocalZone;
using runner::energy::MeterEnergy;
using runner::energy::Periodicity;
using runner::energy::ReportOptions;
using runner::energy::ReportRow;
using runner::energy::Sample;

// A quarter at 60 kW, one at 180, one at 120, one at 60, from 10:00.
const std::vector<Power> kProfile = {
    {"2024-05-06T09:00+02:00", "2024-05-06T10:15+02:00", 60},
    {"2024-05-06T10:15+02:00", "2024-05-06T10:30+02:00", 180},
    {"2024-05-06T10:30+02:00", "2024-05-06T10:45+02:00", 120},
    {"2024-05-06T10:45+02:00", "2024-05-06T12:00+02:00", 60},
};

// One expected window: its end as offset-qualified text and its average power in kW.
struct Window {
  const char* end;
  double kw;
};

// The windows a meter completes, as the live outputs see them: the last
// completed window after each round.
std::vector<DemandWindow> completed_windows(const ReportOptions& options, const std::vector<Sample>& rounds) {
  LocalZone zone;
  MeterEnergy meter(options, zone);
  std::vector<ReportRow> rows;
  std::vector<DemandWindow> windows;
  for (const Sample& s : rounds) {
    meter.feed(s, rows);
    const auto last = meter.demand_now().last;
    // demand_now().last names the same window for every round until the next one completes, so
    // only a new end_ms adds an entry; with one-minute rounds, the 10:15 window is reported by 15
    // rounds but kept once.
    if (last && (windows.empty() || windows.back().end_ms != last->end_ms)) windows.push_back(*last);
  }
  return windows;
}

// Ends are compared as UTC text so that a failure prints readable times; kW must match within
// 1e-9.
void expect_windows(const std::vector<DemandWindow>& windows, const std::vector<Window>& expected, int64_t length_ms) {
  ASSERT_EQ(windows.size(), expected.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(expected[i].end);
    EXPECT_EQ(utc_text(windows[i].end_ms), utc_text(at(expected[i].end)));
    EXPECT_EQ(windows[i].end_ms - windows[i].start_ms, length_ms);
    EXPECT_NEAR(windows[i].kw, expected[i].kw, 1e-9);
  }
}

// From 10:00 to 11:00 Berlin summer time in one hourly period, so exactly one report row closes;
// default DemandOptions give the aligned quarters seen in the first test.
ReportOptions hourly(DemandOptions demand) {
  ReportOptions options;
  options.every = Periodicity::clock(kHourMs);
  options.from_ms = at("2024-05-06T10:00+02:00");
  options.to_ms = at("2024-05-06T11:00+02:00");
  options.demand = demand;
  return options;
}

TEST(Demand, AlignedWindowsAgainstAHandComputedProfile) {
  ScopedTz tz("Europe/Berlin");
  // Rounds start at 09:50, before the period, and run to 11:05, so the 11:00 window and the hour
  // both complete.
  const auto rounds = samples(kProfile, {{"2024-05-06T09:50+02:00", "2024-05-06T11:05+02:00", kMinuteMs}});
  expect_windows(completed_windows(hourly({}), rounds),
                 {{"2024-05-06T10:15+02:00", 60},
                  {"2024-05-06T10:30+02:00", 180},
                  {"2024-05-06T10:45+02:00", 120},
                  {"2024-05-06T11:00+02:00", 60}},
                 15 * kMinuteMs);
}

// Rounds at :30 seconds: a step's reading lies halfway along the round
// interval around it. 10:14:30-10:15:30 counted 50 at 60 kW and 150 at
// 180 kW, so 10:15 reads 100 into it, 50 more than the meter had then;
// 10:30 reads 125 into 150 + 100 (25 less), 10:45 75 into 100 + 50 (25
// less), 11:00 exactly (60 kW either side).
TEST(Demand, StepsBetweenRoundsAreInterpolated) {
  ScopedTz tz("Europe/Berlin");
  // Starting at :30 seconds puts every round half a minute off each power step, so no window edge
  // falls on a round.
  const auto rounds = samples(kProfile, {{"2024-05-06T09:50:30+02:00", "2024-05-06T11:05+02:00", kMinuteMs}});
  expect_windows(completed_windows(hourly({}), rounds),
                 {{"2024-05-06T10:15+02:00", (1500 + 50) * 0.04},  // kW = cWh x 36 000 / 900 000 ms
                  {"2024-05-06T10:30+02:00", (4500 - 25 - 50) * 0.04},
                  {"2024-05-06T10:45+02:00", (3000 - 25 + 25) * 0.04},
                  {"2024-05-06T11:00+02:00", (1500 + 25) * 0.04}},
                 15 * kMinuteMs);
}

// 15 minutes ending every 5: (10 x 60 + 5 x 180) / 15 = 100 at 10:20 ...
TEST(Demand, SlidingWindowsAgainstAHandComputedProfile) {
  ScopedTz tz("Europe/Berlin");
  const auto rounds = samples(kProfile, {{"2024-05-06T09:50+02:00", "2024-05-06T11:05+02:00", kMinuteMs}});
  // 15-minute windows that end every 5 minutes, each overlapping the one before by 10 minutes.
  const auto options = hourly({15 * kMinuteMs, 5 * kMinuteMs});
  expect_windows(completed_windows(options, rounds),
                 {{"2024-05-06T10:15+02:00", 60},
                  {"2024-05-06T10:20+02:00", 100},
                  {"2024-05-06T10:25+02:00", 140},
                  {"2024-05-06T10:30+02:00", 180},
                  {"2024-05-06T10:35+02:00", 160},
                  {"2024-05-06T10:40+02:00", 140},
                  {"2024-05-06T10:45+02:00", 120},
                  {"2024-05-06T10:50+02:00", 100},
                  {"2024-05-06T10:55+02:00", 80},
                  {"2024-05-06T11:00+02:00", 60}},
                 15 * kMinuteMs);

  LocalZone zone;
  MeterEnergy meter(options, zone);
  std::vector<ReportRow> rows;
  for (const Sample& s : rounds) meter.feed(s, rows);
  // The single closed hour keeps its highest sliding window: 10:15 to 10:30, entirely at 180 kW.
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].max_demand);
  EXPECT_NEAR(rows[0].max_demand->kw, 180, 1e-9);
  EXPECT_EQ(utc_text(rows[0].max_demand->end_ms), utc_text(at("2024-05-06T10:30+02:00")));
}

// The live figures: the window in progress so far, the last completed one
// and the month's highest, which starts again with the month.
TEST(Demand, LiveWindowInProgressAndTheMonthsMaximum) {
  ScopedTz tz("Europe/Berlin");
  ReportOptions live;
  // Monthly periods with no from or to: May closes at the first round in June.
  live.every = Periodicity::month();
  LocalZone zone;
  MeterEnergy meter(live, zone);
  std::vector<ReportRow> rows;
  const auto rounds = samples({{"2024-05-31T23:00+02:00", "2024-05-31T23:30+02:00", 240},
                               {"2024-05-31T23:30+02:00", "2024-06-01T00:20+02:00", 60}},
                              {{"2024-05-31T23:00+02:00", "2024-06-01T00:21+02:00", kMinuteMs}});
  for (const Sample& s : rounds) {
    meter.feed(s, rows);
    // At 23:35 the window in progress began at 23:30 with five minutes at 60 kW. The last complete
    // window is 23:15 to 23:30 at 240 kW. The maximum still ends at 23:15, so an equal later
    // window does not replace it.
    if (s.time_ms == at("2024-05-31T23:35+02:00")) {
      const auto now = meter.demand_now();
      ASSERT_TRUE(now.current && now.last && now.period_max);
      EXPECT_NEAR(now.current->kw, 60, 1e-9);  // 23:30 to 23:35
      EXPECT_EQ(utc_text(now.current->start_ms), utc_text(at("2024-05-31T23:30+02:00")));
      EXPECT_NEAR(now.last->kw, 240, 1e-9);
      EXPECT_NEAR(now.period_max->kw, 240, 1e-9);
      EXPECT_EQ(utc_text(now.period_max->end_ms), utc_text(at("2024-05-31T23:15+02:00")));
    }
  }
  ASSERT_EQ(rows.size(), 1u);  // May closed
  EXPECT_NEAR(rows[0].max_demand->kw, 240, 1e-9);
  // The maximum starts again with June. Its first window, 00:00 to 00:15 at 60 kW, is the only one
  // completed, because the rounds stop at 00:21.
  const auto june = meter.demand_now();
  ASSERT_TRUE(june.period_max);
  EXPECT_NEAR(june.period_max->kw, 60, 1e-9);
  EXPECT_EQ(utc_text(june.period_max->end_ms), utc_text(at("2024-06-01T00:15+02:00")));
}

TEST(Demand, RefusesWindowsOffTheClock) {
  // An empty string means accepted. Seven hours does not divide 24 hours, and a 4-minute step does
  // not divide a 15-minute window.
  EXPECT_EQ(runner::energy::check_demand({}), "");
  EXPECT_NE(runner::energy::check_demand({7 * kHourMs, 0}).find("must divide a day"), std::string::npos);
  EXPECT_NE(runner::energy::check_demand({15 * kMinuteMs, 4 * kMinuteMs}).find("must divide the window"),
            std::string::npos);
}

}  // namespace
