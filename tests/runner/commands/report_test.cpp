// `simulate-history`, `report` and `plot --what energy` on a simulated month:
// a store of two meters' 1-minute rounds through the real plug-in, reported
// against the simulated meters' exact integral of their power; the columns
// and formats of a report, tariffs, the edges of --from and --to, a gap, the
// selection of meters, and an energy chart.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/core/time_text.h"
#include "runner/store/store.h"
#include "sim/load_profile.h"
#include "tests/runner/energy/energy_test_support.h"
#include "tests/support/json.h"

namespace runner {
namespace {

using energy_test::at;
using energy_test::ScopedTz;

constexpr const char* kZone = "Europe/Berlin";
// The simulated meters' CT ratio (PT 1): a raw unit of 0.01 kWh is 0.4 kWh.
constexpr double kRatio = 40;
// A register holds whole raw units of the exact counter: a reading at an
// edge is below the integral by less than one.
constexpr double kUnitKwh = kRatio / 100;

struct Exact {
  double import_kwh, export_kwh, reactive_import_kvarh, reactive_export_kvarh;
};

// What simulated meter `slave` counted between two times, exactly.
Exact exact(int slave, int64_t from_ms, int64_t to_ms) {
  sim::LoadProfileSettings settings;
  settings.utc_offset_s = 3600;  // the profile keeps the zone's standard time, as simulate-history sets it
  const sim::LoadProfile profile(slave, settings);
  const sim::EnergyTable e =
      profile.energy_between(static_cast<double>(from_ms) / 1000, static_cast<double>(to_ms) / 1000);
  const auto kwh = [&e](int counter) { return sim::total_of(e, counter) * kRatio / 100; };
  return {kwh(sim::kForwardActive), kwh(sim::kReverseActive), kwh(sim::kForwardReactive), kwh(sim::kReverseReactive)};
}

std::vector<Json::Value> json_rows(const std::string& out) {
  std::vector<Json::Value> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) rows.push_back(parse_json(line));
  }
  return rows;
}

// Hundredths of a report's kWh: its numbers have two decimals.
int64_t cwh(const Json::Value& kwh) {
  return std::llround(kwh.asDouble() * 100);
}

// March 2024 and a day of April, in Berlin: the clock goes forward on the
// 31st. Simulated once for the suite: two meters, a round a minute.
class SimulatedMonth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const ScopedTz zone(kZone);
    dir_ = new e2e::TempDir;
    const e2e::RunResult run = e2e::run_runner(
        {"simulate-history", "--store", store(), "--days", "32", "--from", "2024-03-01T00:00", "--slave", "1,2"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string store() { return dir_->file("month.sqlite"); }

  // `report --store` with `args`, in Berlin.
  e2e::RunResult report(std::vector<std::string> args) const {
    const ScopedTz zone(kZone);
    args.insert(args.begin(), {"report", "--store", store()});
    return e2e::run_runner(args);
  }
  std::vector<Json::Value> report_rows(std::vector<std::string> args) const {
    args.insert(args.end(), {"--format", "json"});
    const e2e::RunResult run = report(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return json_rows(run.out);
  }

  static e2e::TempDir* dir_;
};

e2e::TempDir* SimulatedMonth::dir_ = nullptr;

TEST_F(SimulatedMonth, RoundsCarryTheSimulatedClock) {
  const ScopedTz zone(kZone);
  Store store(SimulatedMonth::store(), Store::Access::kRead);
  const std::vector<StoredMeter> meters = store.meters();
  ASSERT_EQ(meters.size(), 2u);
  // 32 days of minutes but the hour the clock skips.
  EXPECT_EQ(meters[0].rounds, (32 * 24 - 1) * 60);
  EXPECT_EQ(meters[1].rounds, meters[0].rounds);
  EXPECT_EQ(meters[0].line, "line1");
  int64_t previous = 0;
  int checked = 0;
  store.for_each({{}, 1, {}, at("2024-03-31T01:58+01:00"), at("2024-03-31T03:02+02:00")}, [&](const StoredRound& r) {
    if (previous != 0) {
      EXPECT_EQ(r.received_ms - previous, energy::kMinuteMs);
    }
    previous = r.received_ms;
    // The record's own stamp is the simulated local time.
    energy::LocalZone local;
    EXPECT_EQ(r.stored_s * 1000, local.wall_ms(r.received_ms)) << iso_stamp(r.stored_s);
    ++checked;
    return true;
  });
  // 01:58 and 01:59 in winter time, then 03:00 and 03:01 in summer time: a
  // minute apart all the same.
  EXPECT_EQ(checked, 4);
}

TEST_F(SimulatedMonth, DailyEnergyIsThePowerIntegratedOverEachDay) {
  const std::vector<Json::Value> days =
      report_rows({"--every", "day", "--from", "2024-03-01T00:00", "--to", "2024-04-01T00:00"});
  ASSERT_EQ(days.size(), 2u * 31);
  const std::vector<Json::Value> months =
      report_rows({"--every", "month", "--from", "2024-03-01T00:00", "--to", "2024-04-01T00:00"});
  ASSERT_EQ(months.size(), 2u);
  for (const Json::Value& month : months) {
    int64_t days_cwh = 0;
    for (const Json::Value& day : days) {
      if (day["slave"] != month["slave"]) continue;
      SCOPED_TRACE(day["start"].asString() + " slave " + day["slave"].asString());
      const Exact e = exact(day["slave"].asInt(), at(day["start"].asCString()), at(day["end"].asCString()));
      EXPECT_NEAR(day["energy_active_import"].asDouble(), e.import_kwh, kUnitKwh);
      EXPECT_NEAR(day["energy_active_export"].asDouble(), e.export_kwh, kUnitKwh);
      EXPECT_NEAR(day["energy_reactive_import"].asDouble(), e.reactive_import_kvarh, kUnitKwh);
      EXPECT_NEAR(day["energy_reactive_export"].asDouble(), e.reactive_export_kvarh, kUnitKwh);
      EXPECT_GT(e.import_kwh, 100.0);  // a load that the comparison means something for
      EXPECT_EQ(day["coverage"].asDouble(), 1.0);
      EXPECT_FALSE(day["gap"].asBool());
      EXPECT_EQ(day["hours"].asDouble(), day["start"].asString() == "2024-03-31T00:00:00+01:00" ? 23 : 24);
      EXPECT_EQ(cwh(day["energy_active_import_end"]) - cwh(day["energy_active_import_start"]),
                cwh(day["energy_active_import"]));
      days_cwh += cwh(day["energy_active_import"]);
    }
    // The days add up to the month exactly.
    EXPECT_EQ(days_cwh, cwh(month["energy_active_import"]));
    const Exact e = exact(month["slave"].asInt(), at("2024-03-01T00:00+01:00"), at("2024-04-01T00:00+02:00"));
    EXPECT_NEAR(month["energy_active_import"].asDouble(), e.import_kwh, kUnitKwh);
    EXPECT_EQ(month["start"].asString(), "2024-03-01T00:00:00+01:00");
    EXPECT_EQ(month["end"].asString(), "2024-04-01T00:00:00+02:00");
    EXPECT_EQ(month["hours"].asDouble(), 31 * 24 - 1);
    // A working-day peak of 15-minute demand, within the month.
    EXPECT_GT(month["max_demand"].asDouble(), month["energy_active_import"].asDouble() / (31 * 24 - 1));
    EXPECT_GT(month["power_factor"].asDouble(), 0.5);
    EXPECT_LE(month["power_factor"].asDouble(), 1.0);
  }
}

TEST_F(SimulatedMonth, EdgesOfFromAndToBetweenRounds) {
  // 06:30:30 lies between two rounds: the reading there is interpolated, so
  // the pieces still add up to the whole.
  const std::vector<Json::Value> pieces =
      report_rows({"--every", "day", "--slave", "1", "--from", "2024-03-05T06:30:30", "--to", "2024-03-06T12:00"});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0]["start"].asString(), "2024-03-05T06:30:30+01:00");
  EXPECT_EQ(pieces[0]["end"].asString(), "2024-03-06T00:00:00+01:00");
  EXPECT_EQ(pieces[1]["end"].asString(), "2024-03-06T12:00:00+01:00");
  const std::vector<Json::Value> whole =
      report_rows({"--every", "month", "--slave", "1", "--from", "2024-03-05T06:30:30", "--to", "2024-03-06T12:00"});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(cwh(pieces[0]["energy_active_import"]) + cwh(pieces[1]["energy_active_import"]),
            cwh(whole[0]["energy_active_import"]));
  for (const Json::Value& row : pieces) {
    const Exact e = exact(1, at(row["start"].asCString()), at(row["end"].asCString()));
    // The interpolated edge may add half a minute's change of power to the register's unit.
    EXPECT_NEAR(row["energy_active_import"].asDouble(), e.import_kwh, kUnitKwh + 0.5);
  }
}

TEST_F(SimulatedMonth, TariffsSplitEnergyByTheSiteFilesPeriods) {
  const std::string site = dir_->file("site.json");
  std::ofstream(site) << R"({"lines": [{"meters": [{"slave": 1}]}],
    "tariffs": {"default": "offpeak",
                "periods": [{"name": "peak", "days": "mon-fri", "from": "08:00", "to": "20:00"}]}})";
  const std::vector<Json::Value> days = report_rows(
      {"--config", site, "--every", "day", "--slave", "1", "--from", "2024-03-08T00:00", "--to", "2024-03-11T00:00"});
  ASSERT_EQ(days.size(), 3u);  // Friday, Saturday, Sunday
  for (const Json::Value& day : days) {
    SCOPED_TRACE(day["start"].asString());
    EXPECT_EQ(cwh(day["energy_active_import_peak"]) + cwh(day["energy_active_import_offpeak"]),
              cwh(day["energy_active_import"]));
    EXPECT_EQ(cwh(day["energy_active_export_peak"]) + cwh(day["energy_active_export_offpeak"]),
              cwh(day["energy_active_export"]));
  }
  const Exact friday_peak = exact(1, at("2024-03-08T08:00+01:00"), at("2024-03-08T20:00+01:00"));
  EXPECT_NEAR(days[0]["energy_active_import_peak"].asDouble(), friday_peak.import_kwh, 2 * kUnitKwh);
  EXPECT_EQ(cwh(days[1]["energy_active_import_peak"]), 0);
  EXPECT_EQ(cwh(days[2]["energy_active_import_peak"]), 0);

  // A tariff file with a mistake is refused with where it is.
  std::ofstream(site) << R"({"lines": [{"meters": [{"slave": 1}]}],
    "tariffs": {"default": "offpeak", "periods": [{"name": "peak", "from": "8am", "to": "20:00"}]}})";
  const e2e::RunResult refused = report({"--config", site, "--every", "day"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("site.json:2: tariffs.periods[0].from"), std::string::npos) << refused.err;
}

TEST_F(SimulatedMonth, AGapOverADayEdgeIsFlaggedAndStillCounted) {
  // A copy of the store without the rounds of an hour across midnight.
  const std::string gappy = dir_->file("gap.sqlite");
  {
    std::ifstream from(store(), std::ios::binary);
    std::ofstream to(gappy, std::ios::binary);
    to << from.rdbuf();
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(gappy.c_str(), &db), SQLITE_OK);
  const std::string remove = "DELETE FROM round WHERE received_ms > " + std::to_string(at("2024-03-10T23:30+01:00")) +
                             " AND received_ms < " + std::to_string(at("2024-03-11T00:30+01:00"));
  EXPECT_EQ(sqlite3_exec(db, remove.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const ScopedTz zone(kZone);
  const e2e::RunResult run = e2e::run_runner({"report", "--store", gappy, "--every", "day", "--slave", "1", "--from",
                                              "2024-03-10T00:00", "--to", "2024-03-12T00:00", "--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Json::Value> days = json_rows(run.out);
  ASSERT_EQ(days.size(), 2u);
  for (const Json::Value& day : days) {
    EXPECT_TRUE(day["gap"].asBool());
    EXPECT_NEAR(day["coverage"].asDouble(), 23.5 / 24, 1e-4);
  }
  // What the counter shows across the gap is shared between the days: the
  // two still add up to the integral.
  const Exact both = exact(1, at("2024-03-10T00:00+01:00"), at("2024-03-12T00:00+01:00"));
  EXPECT_NEAR((cwh(days[0]["energy_active_import"]) + cwh(days[1]["energy_active_import"])) / 100.0, both.import_kwh,
              kUnitKwh);
}

TEST_F(SimulatedMonth, ColumnsOfEachFormat) {
  const std::vector<std::string> period = {"--every", "day", "--from", "2024-03-04", "--to", "2024-03-06"};
  std::vector<std::string> csv_args = period;
  csv_args.insert(csv_args.end(), {"--format", "csv"});
  const e2e::RunResult csv = report(csv_args);
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::istringstream csv_lines(csv.out);
  std::string header;
  std::getline(csv_lines, header);
  EXPECT_EQ(header,
            "line,slave,name,start,end,hours [h],rounds,coverage,gap,"
            "energy_active_import_start [kWh],energy_active_import_end [kWh],"
            "energy_active_export_start [kWh],energy_active_export_end [kWh],"
            "energy_reactive_import_start [kvarh],energy_reactive_import_end [kvarh],"
            "energy_reactive_export_start [kvarh],energy_reactive_export_end [kvarh],"
            "energy_active_import [kWh],energy_active_export [kWh],energy_reactive_import [kvarh],"
            "energy_reactive_export [kvarh],max_demand [kW],max_demand_end,power_factor,held_rounds,resets");
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv_lines, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);  // two days of two meters
  EXPECT_EQ(lines[0].rfind("line1,1,,2024-03-04T00:00:00+01:00,2024-03-05T00:00:00+01:00,24,1440,1,false,", 0), 0u)
      << lines[0];

  const std::vector<Json::Value> json = report_rows(period);
  ASSERT_EQ(json.size(), 4u);
  std::vector<std::string> keys;
  std::istringstream names(header);
  for (std::string column; std::getline(names, column, ',');) keys.push_back(column.substr(0, column.find(" [")));
  EXPECT_EQ(json[0].getMemberNames().size(), keys.size());
  for (const std::string& key : keys) EXPECT_TRUE(json[0].isMember(key)) << key;
  EXPECT_TRUE(json[0]["gap"].isBool());
  EXPECT_TRUE(json[0]["energy_active_import"].isNumeric());
  EXPECT_TRUE(json[0]["max_demand_end"].isString());

  const e2e::RunResult table = report(period);
  ASSERT_EQ(table.status, 0) << table.err;
  std::istringstream table_lines(table.out);
  std::string names_line, units_line, first;
  std::getline(table_lines, names_line);
  std::getline(table_lines, units_line);
  std::getline(table_lines, first);
  EXPECT_EQ(names_line.rfind("meter", 0), 0u) << names_line;
  EXPECT_NE(units_line.find("[kWh]"), std::string::npos) << units_line;
  EXPECT_EQ(first.rfind("line1/slave 1", 0), 0u) << first;
}

TEST_F(SimulatedMonth, MetersAreChosenByLineAndSlave) {
  const std::vector<Json::Value> two =
      report_rows({"--every", "month", "--line", "line1", "--slave", "2", "--to", "2024-04-01"});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0]["slave"].asInt(), 2);
  const e2e::RunResult none = report({"--every", "month", "--slave", "3"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("holds no meter"), std::string::npos) << none.err;
}

TEST_F(SimulatedMonth, TheSameTimeIsNotSimulatedTwice) {
  const ScopedTz zone(kZone);
  const e2e::RunResult again = e2e::run_runner(
      {"simulate-history", "--store", store(), "--days", "1", "--from", "2024-03-10T00:00", "--slave", "2"});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("already holds rounds"), std::string::npos) << again.err;
}

TEST_F(SimulatedMonth, PlotEnergyDrawsBarsIntoAPng) {
  const ScopedTz zone(kZone);
  for (const char* every : {"hour", "day"}) {
    SCOPED_TRACE(every);
    const std::string chart = dir_->file(std::string("energy-") + every + ".png");
    std::vector<std::string> args = {"plot", "--store", store(),  "--slave",    "1",    "--what",    "energy",
                                     "-o",   chart,     "--from", "2024-03-04", "--to", "2024-03-11"};
    if (std::string(every) == "hour") args.insert(args.end(), {"--every", "1h"});
    const e2e::RunResult run = e2e::run_runner(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream png(chart, std::ios::binary);
    char magic[8] = {};
    png.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, sizeof magic), std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

}  // namespace
}  // namespace runner
