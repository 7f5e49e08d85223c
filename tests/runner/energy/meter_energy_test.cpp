#include "runner/energy/meter_energy.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "energy_test_support.h"

namespace {

using energy_test::at;
using energy_test::Power;
using energy_test::Rounds;
using energy_test::samples;
using energy_test::ScopedTz;
using energy_test::utc_text;
using runner::energy::Counter;
using runner::energy::kHourMs;
using runner::energy::kMinuteMs;
using runner::energy::LocalZone;
using runner::energy::MeterEnergy;
using runner::energy::Periodicity;
using runner::energy::ReportOptions;
using runner::energy::ReportRow;
using runner::energy::Sample;

std::vector<ReportRow> report(const ReportOptions& options, const std::vector<Sample>& rounds) {
  LocalZone zone;
  MeterEnergy meter(options, zone);
  std::vector<ReportRow> rows;
  for (const Sample& s : rounds) meter.feed(s, rows);
  meter.finish(rows);
  return rows;
}

ReportOptions every(Periodicity periodicity, const char* from = nullptr, const char* to = nullptr) {
  ReportOptions options;
  options.every = periodicity;
  if (from != nullptr) options.from_ms = at(from);
  if (to != nullptr) options.to_ms = at(to);
  return options;
}

struct ExpectedRow {
  const char* start;
  const char* end;
  int64_t import_cwh;
  double coverage;
  bool gap;
};

void expect_rows(const std::vector<ReportRow>& rows, const std::vector<ExpectedRow>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << " from " << expected[i].start);
    EXPECT_EQ(utc_text(rows[i].start_ms), utc_text(at(expected[i].start)));
    EXPECT_EQ(utc_text(rows[i].end_ms), utc_text(at(expected[i].end)));
    EXPECT_EQ(rows[i].energy_cwh(Counter::kImportActive), expected[i].import_cwh);
    EXPECT_NEAR(rows[i].coverage, expected[i].coverage, 1e-9);
    EXPECT_EQ(rows[i].gap, expected[i].gap);
    if (i > 0) {
      EXPECT_EQ(rows[i].start_cwh, rows[i - 1].end_cwh);  // one reading per edge
    }
  }
}

// 60 kW: 100 hundredths of a kWh a minute, 6000 an hour.
constexpr int64_t k60KwHour = 6000;

// Periods over the calendar and the clock's changes, with rounds a minute
// apart (a quarter for months) of a meter drawing a steady 60 kW, but where
// a case says otherwise (Berlin time).
TEST(MeterEnergy, PeriodsTable) {
  struct Case {
    const char* name;
    ReportOptions options;
    std::vector<Power> power;
    std::vector<Rounds> rounds;
    std::vector<ExpectedRow> rows;
  };
  const Case cases[] = {
      {"a day of 23 hours",
       every(Periodicity::whole_days(1), "2024-03-30T00:00+01:00", "2024-04-01T00:00+02:00"),
       {{"2024-03-29T00:00+01:00", "2024-04-02T00:00+02:00", 60}},
       {{"2024-03-29T23:50+01:00", "2024-04-01T00:10+02:00", kMinuteMs}},
       {{"2024-03-30T00:00+01:00", "2024-03-31T00:00+01:00", 24 * k60KwHour, 1, false},
        {"2024-03-31T00:00+01:00", "2024-04-01T00:00+02:00", 23 * k60KwHour, 1, false}}},
      {"a day of 25 hours",
       every(Periodicity::whole_days(1), "2024-10-27T00:00+02:00", "2024-10-28T00:00+01:00"),
       {{"2024-10-26T00:00+02:00", "2024-10-29T00:00+01:00", 60}},
       {{"2024-10-26T23:50+02:00", "2024-10-28T00:10+01:00", kMinuteMs}},
       {{"2024-10-27T00:00+02:00", "2024-10-28T00:00+01:00", 25 * k60KwHour, 1, false}}},
      {"months of a leap year, the clock going forward in March",
       every(Periodicity::month(), "2024-01-01T00:00+01:00", "2024-04-01T00:00+02:00"),
       {{"2023-12-31T00:00+01:00", "2024-04-02T00:00+02:00", 60}},
       {{"2023-12-31T23:45+01:00", "2024-04-01T00:30+02:00", 15 * kMinuteMs}},
       {{"2024-01-01T00:00+01:00", "2024-02-01T00:00+01:00", 31 * 24 * k60KwHour, 1, false},
        {"2024-02-01T00:00+01:00", "2024-03-01T00:00+01:00", 29 * 24 * k60KwHour, 1, false},
        {"2024-03-01T00:00+01:00", "2024-04-01T00:00+02:00", (31 * 24 - 1) * k60KwHour, 1, false}}},
      {"months over the year's end",
       every(Periodicity::month(), "2024-11-01T00:00+01:00", "2025-03-01T00:00+01:00"),
       {{"2024-10-31T00:00+01:00", "2025-03-02T00:00+01:00", 60}},
       {{"2024-10-31T23:45+01:00", "2025-03-01T00:30+01:00", 15 * kMinuteMs}},
       {{"2024-11-01T00:00+01:00", "2024-12-01T00:00+01:00", 30 * 24 * k60KwHour, 1, false},
        {"2024-12-01T00:00+01:00", "2025-01-01T00:00+01:00", 31 * 24 * k60KwHour, 1, false},
        {"2025-01-01T00:00+01:00", "2025-02-01T00:00+01:00", 31 * 24 * k60KwHour, 1, false},
        {"2025-02-01T00:00+01:00", "2025-03-01T00:00+01:00", 28 * 24 * k60KwHour, 1, false}}},
      // No rounds from 22:59 to 01:00, while the meter drew 120 kW from
      // 23:00: it counted 100 + 24 000 over those 121 minutes, shared out
      // by time: 61 minutes' worth (12 149.6 -> 12 150) before midnight.
      {"a gap over midnight",
       every(Periodicity::whole_days(1), "2024-05-01T00:00+02:00", "2024-05-03T00:00+02:00"),
       {{"2024-04-30T00:00+02:00", "2024-05-01T23:00+02:00", 60},
        {"2024-05-01T23:00+02:00", "2024-05-02T01:00+02:00", 120},
        {"2024-05-02T01:00+02:00", "2024-05-04T00:00+02:00", 60}},
       {{"2024-04-30T23:55+02:00", "2024-05-01T23:00+02:00", kMinuteMs},
        {"2024-05-02T01:00+02:00", "2024-05-03T00:05+02:00", kMinuteMs}},
       {{"2024-05-01T00:00+02:00", "2024-05-02T00:00+02:00", 137'900 + 12'150, 1379.0 / 1440, true},
        {"2024-05-02T00:00+02:00", "2024-05-03T00:00+02:00", (24'100 - 12'150) + 138'000, 1380.0 / 1440, true}}},
      // Without --from and --to: the days holding the first and the last
      // round, each counted where there are rounds.
      {"data from 06:00 one day to 18:00 the next",
       every(Periodicity::whole_days(1)),
       {{"2024-05-01T00:00+02:00", "2024-05-03T00:00+02:00", 60}},
       {{"2024-05-01T06:00+02:00", "2024-05-02T18:00+02:00", kMinuteMs}},
       {{"2024-05-01T00:00+02:00", "2024-05-02T00:00+02:00", 18 * k60KwHour, 0.75, false},
        {"2024-05-02T00:00+02:00", "2024-05-03T00:00+02:00", 1079 * 100, 1079.0 / 1440, false}}},
      {"--to beyond the data: days without rounds",
       every(Periodicity::whole_days(1), "2024-05-01T00:00+02:00", "2024-05-03T00:00+02:00"),
       {{"2024-05-01T00:00+02:00", "2024-05-03T00:00+02:00", 60}},
       {{"2024-05-01T06:00+02:00", "2024-05-01T18:00+02:00", kMinuteMs}},
       {{"2024-05-01T00:00+02:00", "2024-05-02T00:00+02:00", 719 * 100, 719.0 / 1440, false},
        {"2024-05-02T00:00+02:00", "2024-05-03T00:00+02:00", 0, 0, false}}},
      {"a day before the data, and --to within a day",
       every(Periodicity::whole_days(1), "2024-04-30T00:00+02:00", "2024-05-01T12:00+02:00"),
       {{"2024-05-01T00:00+02:00", "2024-05-03T00:00+02:00", 60}},
       {{"2024-05-01T06:00+02:00", "2024-05-02T18:00+02:00", kMinuteMs}},
       {{"2024-04-30T00:00+02:00", "2024-05-01T00:00+02:00", 0, 0, false},
        {"2024-05-01T00:00+02:00", "2024-05-01T12:00+02:00", 6 * k60KwHour, 0.5, false}}},
  };
  ScopedTz tz("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rows(report(c.options, samples(c.power, c.rounds)), c.rows);
  }
}

// A reading at an edge lies on the line between the rounds either side of
// it (half a hundredth up), or is the round's own where one falls on the
// edge; rows come out as soon as a round after their end arrives, and none
// after --to.
TEST(MeterEnergy, EdgeReadingsAndRowsAsPeriodsClose) {
  ScopedTz tz("Europe/Berlin");
  LocalZone zone;
  MeterEnergy meter(every(Periodicity::whole_days(1), "2024-05-01T00:00+02:00", "2024-05-03T00:00+02:00"), zone);
  std::vector<ReportRow> rows;
  meter.feed({at("2024-05-01T23:58:30+02:00"), 1000, 5, 5, 5}, rows);
  EXPECT_TRUE(rows.empty());
  meter.feed({at("2024-05-02T00:01:30+02:00"), 1301, 5, 5, 5}, rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].start_cwh[0], 1000);  // the first round's, before which there is none
  EXPECT_EQ(rows[0].end_cwh[0], 1151);    // 1000 + 301 x 1.5 / 3 = 1150.5
  meter.feed({at("2024-05-02T23:59+02:00"), 2000, 5, 5, 5}, rows);
  meter.feed({at("2024-05-03T00:00+02:00"), 2100, 5, 5, 5}, rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].end_cwh[0], 2100);
  EXPECT_TRUE(rows[1].gap);
  EXPECT_TRUE(meter.done());
  meter.feed({at("2024-05-03T00:01+02:00"), 2200, 5, 5, 5}, rows);
  meter.finish(rows);
  EXPECT_EQ(rows.size(), 2u);
}

// Counter faults as a report counts them: import readings a minute apart
// from 10:00 to 12:00, rising 100 a minute, hourly rows.
TEST(MeterEnergy, GuardedCountersTable) {
  constexpr int64_t kRatio = 100 * 1000;  // PT x CT
  constexpr int64_t kPast31 = 2'147'483'700;
  struct Case {
    const char* name;
    std::function<int64_t(int minute)> reading;
    int64_t first_hour, second_hour;
    uint32_t resets, held_in_first;
  };
  const Case cases[] = {
      {"steady", [](int m) { return 1000 + 100 * m; }, 6000, 6000, 0, 0},
      // On the edge: 11:00 is read across the held round.
      {"a 0 on the edge", [](int m) { return m == 60 ? 0 : 1000 + 100 * m; }, 6000, 6000, 0, 0},
      {"a single step back", [](int m) { return m == 30 ? 1000 + 100 * 29 - 50 : 1000 + 100 * m; }, 6000, 6000, 0, 1},
      // A new meter from 10:30 reading 500 on: taken at 10:32; the minute
      // from 10:29 to its first reading counts nothing.
      {"a replacement", [](int m) { return m < 30 ? 1000 + 100 * m : 500 + 100 * (m - 30); }, 5900, 6000, 1, 2},
      {"past 2^31 with PT x CT and a 0", [](int m) { return m == 45 ? 0 : (kPast31 + m) * kRatio; }, 60 * kRatio,
       60 * kRatio, 0, 1},
  };
  ScopedTz tz("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Sample> rounds;
    for (int m = 0; m <= 120; ++m) {
      rounds.push_back({at("2024-05-01T10:00+02:00") + m * kMinuteMs, c.reading(m), 0, 0, 0});
    }
    const auto rows = report(every(Periodicity::clock(kHourMs), nullptr, "2024-05-01T12:00+02:00"), rounds);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].energy_cwh(Counter::kImportActive), c.first_hour);
    EXPECT_EQ(rows[1].energy_cwh(Counter::kImportActive), c.second_hour);
    EXPECT_EQ(rows[0].resets + rows[1].resets, c.resets);
    EXPECT_EQ(rows[0].held_rounds, c.held_in_first);
  }
}

runner::energy::TariffTable tariffs(const char* peak_days, const char* peak_from, const char* peak_to) {
  Json::Value value(Json::objectValue);
  value["default"] = "offpeak";
  Json::Value peak(Json::objectValue);
  peak["name"] = "peak";
  peak["days"] = peak_days;
  peak["from"] = peak_from;
  peak["to"] = peak_to;
  value["periods"].append(peak);
  std::vector<runner::energy::JsonError> errors;
  auto table = runner::energy::parse_tariffs(value, "tariffs", errors);
  EXPECT_TRUE(errors.empty());
  return table;
}

// Rounds ten minutes apart at :05, :15 ...; peak from 08:30, while the
// meter draws 60 kW before and 120 kW after: the round interval 08:25-08:35
// counted 500 + 1000, which the tariffs share by time, 750 each.
TEST(MeterEnergy, TariffChangeInsideARoundInterval) {
  ScopedTz tz("Europe/Berlin");
  ReportOptions options = every(Periodicity::clock(kHourMs), "2024-06-03T08:00+02:00", "2024-06-03T09:00+02:00");
  options.tariffs = tariffs("mon-fri", "08:30", "20:00");
  const auto rows = report(options, samples({{"2024-06-03T07:00+02:00", "2024-06-03T08:30+02:00", 60},
                                             {"2024-06-03T08:30+02:00", "2024-06-03T10:00+02:00", 120}},
                                            {{"2024-06-03T07:55+02:00", "2024-06-03T09:10+02:00", 10 * kMinuteMs}}));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].tariff_count, 2u);  // peak, offpeak
  EXPECT_EQ(rows[0].tariffs[0].import_cwh, 750 + 25 * 200);
  EXPECT_EQ(rows[0].tariffs[1].import_cwh, 25 * 100 + 750);
  EXPECT_EQ(rows[0].tariffs[0].export_cwh, 75 + 25 * 20);
  EXPECT_EQ(rows[0].tariffs[1].export_cwh, 25 * 10 + 75);
  EXPECT_EQ(rows[0].tariffs[0].import_cwh + rows[0].tariffs[1].import_cwh, rows[0].energy_cwh(Counter::kImportActive));
}

// Tariffs follow the wall clock through its changes: peak from 02:30 to
// 06:00 starts at 03:00 on the night 02:00-03:00 is skipped, and on the
// night it is there twice, peak runs from 02:30 to the change, stops at the
// second 02:00 and starts again at the second 02:30. 60 kW throughout.
TEST(MeterEnergy, TariffsAcrossTheClocksChangesTable) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int64_t peak_cwh, offpeak_cwh;
  };
  const Case cases[] = {
      {"02:00-03:00 skipped", "2024-03-31T00:00+01:00", "2024-03-31T07:00+02:00", 3 * k60KwHour, (2 + 1) * k60KwHour},
      {"02:00-03:00 twice", "2024-10-27T00:00+02:00", "2024-10-27T07:00+01:00", 4 * k60KwHour, 4 * k60KwHour},
  };
  ScopedTz tz("Europe/Berlin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportOptions options = every(Periodicity::whole_days(1), c.from, c.to);
    options.tariffs = tariffs("mon-sun", "02:30", "06:00");
    const int64_t from = at(c.from), to = at(c.to);
    std::vector<Sample> rounds;
    for (int64_t t = from; t <= to; t += kMinuteMs) rounds.push_back({t, 1000 + (t - from) / kMinuteMs * 100, 1, 1, 1});
    const auto rows = report(options, rounds);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].tariffs[0].import_cwh, c.peak_cwh);
    EXPECT_EQ(rows[0].tariffs[1].import_cwh, c.offpeak_cwh);
  }
}

// From the period's energies: P imported plus exported, Q likewise.
TEST(MeterEnergy, PowerFactorFromThePeriodsEnergies) {
  ReportRow row;
  EXPECT_FALSE(row.power_factor());
  row.end_cwh = {1000, 100, 500, 0};
  EXPECT_NEAR(*row.power_factor(), 1100 / std::sqrt(1100.0 * 1100 + 500 * 500), 1e-12);
  row.end_cwh = {0, 0, 300, 100};
  EXPECT_EQ(*row.power_factor(), 0.0);
}

}  // namespace
