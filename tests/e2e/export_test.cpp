// Asking a store: `export` renders each stored record through the plug-in's
// view (as the meter's documented scaling says it must read), in CSV, JSON
// lines or a table, selected by meter and received time; `plot` draws one
// meter's rounds with gnuplot; ISO 8601 times both ways.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "expected_view.h"
#include "runner/core/time_text.h"
#include "sim/static_registers.h"

namespace {

// Splits one CSV line at every comma, with no quoting, so a comma inside a value would split it
// too. std::getline drops a trailing empty field, so "a,b," gives two fields.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// A store of three rounds of slaves 1 and 2, as the runner printed them.
class StoredRounds : public ::testing::Test {
 protected:
  // Three rounds of slaves 1 and 2 give six printed view lines. A failed ASSERT here skips the
  // test body, so each test can rely on printed_ and a filled store.
  void SetUp() override {
    const auto run = e2e::run_runner(
        {"--rounds", "3", "--interval", "0", "--sim-static", "--slave", "1,2", "--store", store_});
    ASSERT_EQ(run.status, 0) << run.err;
    printed_ = e2e::view_lines(run.out);
    ASSERT_EQ(printed_.size(), 6u);
  }
  // Puts "export --store <store>" ahead of the caller's options. The vector is taken by value, so
  // the caller's own list stays as it was.
  e2e::RunResult run_export(std::vector<std::string> args) {
    args.insert(args.begin(), {"export", "--store", store_});
    return e2e::run_runner(args);
  }

  e2e::TempDir dir_;
  // Declared after dir_ so that dir_ exists when this path is made from it.
  const std::string store_ = dir_.file("meters.sqlite");
  std::vector<Json::Value> printed_;
};

TEST_F(StoredRounds, JsonLinesHoldEachRecordsViewAsTheRoundShowedIt) {
  const auto run = run_export({"--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 6u);
  const Json::Value expected = e2e::expected_view(sim::kStaticRegisters);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const Json::Value& line = lines[i];
    // Per meter, in the order received.
    EXPECT_EQ(line["slave"], i < 3 ? 1 : 2);
    // Inside each meter's group of three (i % 3 != 0), received times rise strictly. Comparing the
    // text works because every stamp has the same fixed-width UTC form ending in 'Z'.
    if (i % 3 != 0) {
      EXPECT_GT(line["received"].asString(), lines[i - 1]["received"].asString());
    }
    EXPECT_EQ(line["received"].asString().back(), 'Z');
    for (const std::string& key : expected.getMemberNames()) EXPECT_EQ(line["view"][key], expected[key]) << key;
    // The time member is the record's own stamp: the "stored" time, written
    // as the view writes times.
    const std::string stored = line["stored"].asString();  // 2026-12-12T16:44:26
    ASSERT_EQ(stored.size(), 19u);
    // Uses stoi and then to_string to drop leading zeros, so "06" becomes "6": the view writes
    // unpadded fields.
    const auto number = [&](std::size_t at, std::size_t n) { return std::to_string(std::stoi(stored.substr(at, n))); };
    EXPECT_EQ(line["view"][e2e::kTimeKey].asString(), number(0, 4) + "-" + number(5, 2) + "-" + number(8, 2) + " " +
                                                          number(11, 2) + ":" + number(14, 2) + ":" + number(17, 2));
    // The id the runner printed for the round.
    bool printed = false;
    // The record counts as printed when some printed line has the same store id and the same
    // slave.
    for (const Json::Value& p : printed_) printed |= p["store_id"] == line["id"] && p["slave"] == line["slave"];
    EXPECT_TRUE(printed) << line["id"];
  }
}

// The layout of live --format csv, with the values at full precision.
TEST_F(StoredRounds, CsvHasTheLiveLayoutAndOneRowPerRound) {
  // Asks for slave 2 only, so there are three rows under one header.
  const auto run = run_export({"--format", "csv", "--slave", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // A one-round live CSV run gives the header that the export must match word for word.
  const auto live = lines_of(e2e::run_runner({"--rounds", "1", "--sim-static", "--format", "csv"}).out);
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(lines[0], live[0]);
  const auto header = fields_of(lines[0]);
  // That is 59 columns, 4 + 54 + 1.
  ASSERT_EQ(header.size(), 4u + 54u + 1u);  // time, line, slave, name; every member but the time; update_time
  const auto values = e2e::expected_values(sim::kStaticRegisters);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto row = fields_of(lines[i]);
    ASSERT_EQ(row.size(), header.size()) << lines[i];
    EXPECT_EQ(row[1], "line1");
    EXPECT_EQ(row[2], "2");
    EXPECT_EQ(row[3], "slave 2");
    // Stops before the last column, update_time, whose value is the record's stamp and not a
    // register value.
    for (std::size_t column = 4; column + 1 < header.size(); ++column) {
      // The text before the first space is the ASCII name that expected_values keys by. map::at
      // throws on a name it lacks, and gtest reports that as a failure.
      const std::string name = header[column].substr(0, header[column].find(' '));
      EXPECT_EQ(row[column], values.at(name)) << name;
    }
  }
}

TEST_F(StoredRounds, TableShowsTheMeterTimesAndUnits) {
  const auto run = run_export({"--format", "table", "--slave", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Looks for the heading of the first round the runner printed, with its store id, followed at
  // once by its indented received line.
  EXPECT_NE(run.out.find("slave 1, round " + printed_[0]["store_id"].asString() + "\n  received "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("A相电压"), std::string::npos);
  // The --slave filter must leave slave 2 out entirely.
  EXPECT_EQ(run.out.find("slave 2"), std::string::npos);
}

TEST_F(StoredRounds, TimeRangesSelectByReceivedTime) {
  // With no --format, the export must still parse as JSON lines.
  const auto all = json_lines(run_export({"--slave", "1"}).out);
  ASSERT_EQ(all.size(), 3u);
  const std::string second = all[1]["received"].asString();
  struct Case {
    std::vector<std::string> args;
    std::size_t rounds;
  };
  // The second round's received time is the bound. --from keeps rounds 2 and 3; --to keeps only
  // round 1; both bounds at once give an empty range. An early date-only bound keeps everything;
  // an early bound with an offset excludes everything.
  const Case cases[] = {
      {{"--from", second}, 2},  // inclusive
      {{"--to", second}, 1},    // exclusive
      {{"--from", second, "--to", second}, 0},
      {{"--from", "2000-01-01"}, 3},
      {{"--to", "2000-01-01T00:00:00+01:00"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--slave", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // c.args[1] is the time text of the first bound.
    SCOPED_TRACE(c.args[1]);
    const auto run = run_export(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json_lines(run.out).size(), c.rounds);
  }
}

TEST_F(StoredRounds, PlotDrawsAPngOrAnSvgWithUnitsAndTheMeter) {
  const std::string png = dir_.file("voltage.png");
  auto run = e2e::run_runner({"plot", "--store", store_, "--slave", "2", "--what", "voltage", "-o", png});
  ASSERT_EQ(run.status, 0) << run.err;
  // Checks only the first eight bytes, the PNG signature, to show the chart is PNG.
  EXPECT_EQ(e2e::read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");

  const std::string svg = dir_.file("power.svg");
  run = e2e::run_runner({"plot", "--store", store_, "--slave", "1", "--what", "power", "-o", svg});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string chart = e2e::read_file(svg);
  // Each string must appear in the SVG text: the title, the axis labels and the legend entries.
  for (const char* text : {"slave 1, line line1: active power", "active power (kW)", "phase A", "phase C", "total", "received (UTC)"}) {
    EXPECT_NE(chart.find(text), std::string::npos) << text;
  }
}

TEST_F(StoredRounds, UnusableRequestsAndChoicesOfNoMeterSayWhy) {
  const std::string garbage = dir_.file("garbage.sqlite");
  // Writes 1000 bytes of 'g', so the file exists but cannot be read as SQLite.
  std::ofstream(garbage) << std::string(1000, 'g');
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Status 2 is for a request that cannot be used. Cases that set 1 are valid requests that
    // match no meter in the store.
    int status = 2;
  };
  const Case cases[] = {
      {{"export", "--store", garbage}, "adw300-host: store " + garbage + " is not an SQLite database"},
      {{"export", "--store", dir_.file("none.sqlite")}, "cannot open store " + dir_.file("none.sqlite")},
      {{"export", "--store", store_, "--from", "last tuesday"}, "'last tuesday' is not an ISO 8601 time"},
      {{"export", "--store", store_, "--slave", "1", "--name", "x"},
       "store " + store_ + " holds no meter named \"x\", slave 1",
       1},
      {{"export", "--store", store_, "--format", "xml"}, "--format"},
      {{"plot", "--store", store_, "--slave", "3", "--what", "voltage", "-o", dir_.file("x.png")},
       "store " + store_ + " holds no meter slave 3",
       1},
      {{"plot", "--store", store_, "--slave", "1", "--what", "voltage", "-o", dir_.file("x.pdf")}, "FILE.png or FILE.svg"},
      {{"plot", "--store", store_, "--slave", "1", "--what", "mood", "-o", dir_.file("x.png")}, "'mood'"},
      {{"plot", "--store", store_, "--what", "voltage", "-o", dir_.file("x.png")}, "give the meter by --name, or by --slave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = e2e::run_runner(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A failed request writes nothing to standard output, only the reason to standard error.
    EXPECT_EQ(run.out, "");
  }
}

TEST(IsoTime, ReadsDatesTimesAndZones) {
  // Milliseconds in a day.
  constexpr int64_t kDay = 86400000;
  const int64_t day = 20423 * kDay;  // 2025-12-01T00:00:00Z
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // ".25" is 250 ms. "+01:00" is one hour ahead of UTC, so 08:00 is 07:00 UTC. "-0530" adds 5 h
  // 30, giving 13:30 UTC. The null cases are month 13, a one-digit hour, an unknown zone letter, a
  // one-digit offset, words, and empty text.
  const Case cases[] = {
      {"2025-12-01T00:00:00Z", day},
      {"2025-12-01T08:30Z", day + (8 * 60 + 30) * 60000},
      {"2025-12-01 08:30:15.25Z", day + ((8 * 60 + 30) * 60 + 15) * 1000 + 250},
      {"2025-12-01T08:00:00+01:00", day + 7 * 3600000},
      {"2025-12-01T08:00:00-0530", day + 13 * 3600000 + 30 * 60000},
      {"1970-01-01T00:00:00Z", 0},
      {"2025-13-01", std::nullopt},
      {"2025-12-01T8:00Z", std::nullopt},
      {"2025-12-01T08:00Y", std::nullopt},
      {"2025-12-01T08:00+1", std::nullopt},
      {"last tuesday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(runner::parse_iso_time(c.text), c.ms) << c.text;
  // Without a zone: local time, whatever the machine's zone.
  EXPECT_TRUE(runner::parse_iso_time("2025-12-01T08:00"));
}

TEST(IsoTime, WritesUtcWithMillisecondsAndStampsWithoutAZone) {
  EXPECT_EQ(runner::iso_utc(0), "1970-01-01T00:00:00.000Z");
  // One millisecond before the epoch shows that negative times round down to the previous second
  // and do not truncate toward zero.
  EXPECT_EQ(runner::iso_utc(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(runner::iso_utc(1764577815250), "2025-12-01T08:30:15.250Z");
  // iso_stamp takes seconds, not milliseconds, and writes no fraction and no zone.
  EXPECT_EQ(runner::iso_stamp(1764577815), "2025-12-01T08:30:15");
  // Reading back what iso_utc writes gives the same millisecond.
  EXPECT_EQ(runner::parse_iso_time(runner::iso_utc(1764577815250)), 1764577815250);
}

}  // namespace
