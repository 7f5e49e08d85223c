// The outputs that leave the view's Chinese keys behind: CSV rows, the
// Prometheus text and /api/meters, from the snapshot the polling loop
// publishes; the snapshot board under concurrent readers; and --format csv
// end to end against the simulated meter.
#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
#include "e2e_support.h"
#include "expected_view.h"
#include "round_fixture.h"
#include "runner/outputs/console/csv_table.h"
#include "runner/outputs/http/meters_json.h"
#include "runner/outputs/http/metrics.h"
#include "runner/outputs/http/snapshot.h"
#include "sim/static_registers.h"

namespace runner {
namespace {

// Every test takes its registers from the static simulated table, so the expected values and the
// view below all derive from one fixture.
const sim::RegisterTable& fixture_registers() {
  return sim::kStaticRegisters;
}

const Json::Value& fixture_view() {
  // Parsed on first use and kept for the rest of the run; later calls return the same object.
  static const Json::Value view = ::parse_json(e2e::view_text_of(fixture_registers()));
  return view;
}

// The exact values of the fixture's registers, worked out by hand.
const std::map<std::string, std::string>& fixture_values() {
  static const std::map<std::string, std::string> values = e2e::expected_values(fixture_registers());
  return values;
}

// A meter's snapshot after a round that started at `started`.
std::shared_ptr<const MeterSnapshot> published(SnapshotBoard& board, BoardSink& sink, std::size_t index, int slave,
                                               const std::string& name, MonoClock::time_point started,
                                               bool completed = true, const std::string& line = "line1") {
  // Builds one round for the meter in board slot index and feeds it through the sink; completed
  // rounds carry a count of 7, failed ones 0, and the pointer returned is whatever the board then
  // holds in that slot.
  e2e::RoundParts parts;
  parts.meter = {line, slave, name, false, index};
  parts.completed = completed;
  parts.started = started;
  parts.rounds_completed = completed ? 7 : 0;
  sink.on_round(e2e::round_of(fixture_registers(), parts));
  return board.meters()[index];
}

// "family{labels} value" lines of a text exposition, by "family{labels}".
std::map<std::string, std::string> samples_of(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Splitting at the last space keeps label values that contain spaces, such as name="feeder 3",
    // inside the key; a key seen twice fails the test.
    const std::size_t space = line.rfind(' ');
    EXPECT_TRUE(samples.emplace(line.substr(0, space), line.substr(space + 1)).second) << "twice: " << line;
  }
  return samples;
}

TEST(Csv, HeaderNamesEveryMemberWithItsUnit) {
  const std::string header = csv_header();
  std::vector<std::string> columns;
  std::istringstream fields(header);
  for (std::string field; std::getline(fields, field, ',');) columns.push_back(field);
  // Four fixed columns come before one column per view row, hence 4 + kRowCount; units follow the
  // name in brackets, and the ratio at column 4 has none.
  ASSERT_EQ(columns.size(), 4 + json_view::kRowCount);
  EXPECT_EQ(columns[0], "time");
  EXPECT_EQ(columns[1], "line");
  EXPECT_EQ(columns[2], "slave");
  EXPECT_EQ(columns[3], "name");
  EXPECT_EQ(columns[4], "voltage_ratio");
  EXPECT_EQ(columns[6], "temperature_n [°C]");
  EXPECT_EQ(columns[7], "voltage_a [V]");
  EXPECT_EQ(columns.back(), "update_time");
}

TEST(Csv, RowHoldsTimeLineSlaveNameAndTheValuesAtFullPrecision) {
  const RecordBytes record = e2e::record_of(fixture_registers());
  const MeterValues values = values_of_record(record);
  std::string row;
  // Line and name hold commas and quotes to force quoting: the name must come out as "feeder
  // ""3"", north" with each inner quote doubled, while the slave stays bare.
  append_csv_row(&row, {WallClock::now(), "panel, a", 3, "feeder \"3\", north", &values, record_stamp(record)});
  std::smatch m;
  // The time must be local ISO 8601 with milliseconds and a UTC offset; group 2 captures every
  // value field after the name.
  ASSERT_TRUE(std::regex_match(
      row, m,
      std::regex(
          "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}),\"panel, a\",3,"
          "\"feeder \"\"3\"\", north\",(.*)")))
      << row;
  std::vector<std::string> fields;
  std::istringstream text(m[2].str());
  for (std::string field; std::getline(text, field, ',');) fields.push_back(field);
  ASSERT_EQ(fields.size(), json_view::kRowCount);
  // All fields but the last are compared with the hand-worked values as text; the last is the
  // record's own update stamp.
  for (std::size_t i = 0; i + 1 < json_view::kRowCount; ++i) {
    EXPECT_EQ(fields[i], fixture_values().at(json_view::kRows[i].name)) << json_view::kRows[i].name;
  }
  EXPECT_EQ(fields.back(), e2e::kFixtureStampText);
}

class SnapshotOutputs : public ::testing::Test {
 protected:
  static constexpr double kIntervalS = 1.0;
  // Three slots at a 1 s interval, with now fixed once so that each test places rounds relative to
  // the same instant.
  SnapshotBoard board{3, kIntervalS};
  BoardSink publisher{board};
  MonoClock::time_point now = MonoClock::now();
};

TEST_F(SnapshotOutputs, MetricsOfACurrentMeter) {
  published(board, publisher, 0, 3, "feeder 3", now);
  std::string text;
  render_metrics(board.meters(), kIntervalS, now, &text);
  const auto samples = samples_of(text);
  const std::string labels = "line=\"line1\",slave=\"3\",name=\"feeder 3\"";
  // Each member but the time: one sample, in the family's unit.
  for (const json_view::Row& row : json_view::kRows) {
    // The time row has no metric; every other row must map to a family, plus its extra label, such
    // as phase, when the series has one.
    if (row.kind == json_view::RowKind::kTime) continue;
    const MetricSeries series = metric_series_of(row.name);
    ASSERT_NE(series.family, nullptr) << row.name;
    std::string key = std::string(series.family) + "{" + labels;
    if (series.label[0] != '\0') key += std::string(",") + series.label;
    key += "}";
    ASSERT_EQ(samples.count(key), 1u) << key;
    // In base units: kW, kvar, kVA x 1000; kWh and kvarh x 3.6e6 (joules, var-seconds).
    const std::string unit = row.unit;
    const bool energy = unit == "kWh" || unit == "kvarh";
    // Energy is tested first so that kWh is not taken for a plain k-prefixed unit; a value of 2 is
    // expected as 2000 in kW, 7.2e6 in kWh and 2 in V.
    const double scale = energy ? 3.6e6 : unit.find('k') == 0 ? 1000 : 1;
    EXPECT_DOUBLE_EQ(std::stod(samples.at(key)), std::stod(fixture_values().at(row.name)) * scale) << key;
  }
  // Volts carry no scale, so the sample must equal the fixture's text exactly, not just
  // numerically.
  EXPECT_EQ(samples.at("adw300_voltage_volts{" + labels + ",phase=\"a\"}"), fixture_values().at("voltage_a"));
  // 7 is the count published() sets for a completed round.
  EXPECT_EQ(samples.at("adw300_rounds_completed_total{" + labels + "}"), "7");
  EXPECT_EQ(samples.at("adw300_rounds_abandoned_total{" + labels + "}"), "2");
  EXPECT_EQ(samples.at("adw300_line_errors_total{" + labels + ",kind=\"no-reply\"}"), "1");
  EXPECT_EQ(samples.at("adw300_line_errors_total{" + labels + ",kind=\"exception\"}"), "1");
  EXPECT_EQ(samples.at("adw300_line_errors_total{" + labels + ",kind=\"crc\"}"), "0");
  EXPECT_EQ(samples.at("adw300_last_round_duration_seconds{" + labels + "}"), "0.4");
  // This is the 402.083 ms that the wire-model tables give for a round at 9600 baud, no parity,
  // one stop bit.
  EXPECT_EQ(samples.at("adw300_round_wire_floor_seconds{" + labels + "}"), "0.402083");
  EXPECT_EQ(samples.count("adw300_last_completed_round_timestamp_seconds{" + labels + "}"), 1u);
  // Energies are counters, everything else gauges.
  EXPECT_NE(text.find("# TYPE adw300_active_energy_import_joules_total counter\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE adw300_reactive_energy_import_volt_ampere_reactive_seconds_total counter\n"),
            std::string::npos);
  EXPECT_EQ(samples.at("adw300_meter_up{" + labels + "}"), "1");
  EXPECT_EQ(samples.at("adw300_meter_info{" + labels + ",simulated=\"false\"}"), "1");
  EXPECT_NE(text.find("\nadw300_build_info{version=\""), std::string::npos);
  EXPECT_NE(text.find("# TYPE adw300_voltage_volts gauge\n"), std::string::npos);
}

TEST_F(SnapshotOutputs, StaleOrNeverPolledMetersShowHealthOnly) {
  // fresh is rendered 1.5 intervals after its round and must still show its values; silent never
  // completed a round.
  published(board, publisher, 0, 1, "fresh", now);
  published(board, publisher, 1, 2, "old", now - std::chrono::seconds(10));
  published(board, publisher, 2, 3, "silent", now, false);
  std::string text;
  // 3.5 intervals after the old meter's round: older than three periods.
  render_metrics(board.meters(), kIntervalS, now + std::chrono::milliseconds(1500), &text);
  const auto samples = samples_of(text);
  EXPECT_EQ(samples.count("adw300_voltage_volts{line=\"line1\",slave=\"1\",name=\"fresh\",phase=\"a\"}"), 1u);
  for (const auto& [key, value] : samples) {
    // Only keys naming rounds, errors or a round figure, or starting with adw300_meter_, count as
    // health; old and silent may show nothing else.
    const bool health = key.find("rounds_") != std::string::npos || key.find("errors") != std::string::npos ||
                        key.find("round_") != std::string::npos || key.find("adw300_meter_") == 0;
    if (key.find("name=\"old\"") != std::string::npos || key.find("name=\"silent\"") != std::string::npos) {
      EXPECT_TRUE(health) << key << " " << value;
    }
  }
  EXPECT_EQ(samples.at("adw300_rounds_abandoned_total{line=\"line1\",slave=\"2\",name=\"old\"}"), "2");
  // A meter whose data is not current is down, not gone.
  EXPECT_EQ(samples.at("adw300_meter_up{line=\"line1\",slave=\"1\",name=\"fresh\"}"), "1");
  EXPECT_EQ(samples.at("adw300_meter_up{line=\"line1\",slave=\"2\",name=\"old\"}"), "0");
  EXPECT_EQ(samples.at("adw300_meter_up{line=\"line1\",slave=\"3\",name=\"silent\"}"), "0");
  // A meter that never completed a round reports 0 completed rounds and no last-completed
  // timestamp, while old keeps its timestamp.
  EXPECT_EQ(samples.at("adw300_rounds_completed_total{line=\"line1\",slave=\"3\",name=\"silent\"}"), "0");
  EXPECT_EQ(samples.count("adw300_last_completed_round_timestamp_seconds{line=\"line1\",slave=\"3\",name=\"silent\"}"),
            0u);
  EXPECT_EQ(samples.count("adw300_last_completed_round_timestamp_seconds{line=\"line1\",slave=\"2\",name=\"old\"}"),
            1u);
}

// Two lines, each publishing from its own thread's publisher onto one board:
// the same slave id on both is two meters, told apart by the line label.
TEST(SnapshotBoard, LinesWithTheSameSlaveIdsAreSeparateMeters) {
  SnapshotBoard board(3, 1.0);
  BoardSink sink(board);
  const MonoClock::time_point now = MonoClock::now();
  // An empty name is shown as slave 3 in the labels below, so only the line label tells slots 0
  // and 2 apart.
  published(board, sink, 0, 3, "", now, true, "a");
  published(board, sink, 1, 4, "", now, true, "a");
  published(board, sink, 2, 3, "", now, true, "b");
  const auto meters = board.meters();
  ASSERT_TRUE(meters[2]);
  EXPECT_EQ(meters[2]->meter->line, "b");
  EXPECT_EQ(meters[2]->meter->index, 2u);
  std::string text;
  render_metrics(meters, 1.0, now, &text);
  const auto samples = samples_of(text);  // no series twice
  EXPECT_EQ(samples.count("adw300_rounds_completed_total{line=\"a\",slave=\"3\",name=\"slave 3\"}"), 1u);
  EXPECT_EQ(samples.count("adw300_rounds_completed_total{line=\"b\",slave=\"3\",name=\"slave 3\"}"), 1u);
}

TEST_F(SnapshotOutputs, LabelValuesAreEscaped) {
  // Backslash, double quote and newline in a label value must appear as backslash-backslash,
  // backslash-quote and backslash-n, the escapes of the Prometheus text format.
  published(board, publisher, 0, 4, "a \"b\" \\ c\nd", now);
  std::string text;
  render_metrics(board.meters(), kIntervalS, now, &text);
  EXPECT_NE(text.find("adw300_frequency_hertz{line=\"line1\",slave=\"4\",name=\"a \\\"b\\\" \\\\ c\\nd\"} " +
                      fixture_values().at("frequency") + "\n"),
            std::string::npos)
      << text.substr(0, 2000);
}

TEST_F(SnapshotOutputs, MetersJsonCarriesViewValuesHealthAndAge) {
  published(board, publisher, 0, 3, "feeder \"3\"", now - std::chrono::seconds(10));
  published(board, publisher, 1, 5, "new", now, false);
  std::string text;
  render_meters_json(board.meters(), kIntervalS, now, &text);
  const Json::Value json = ::parse_json(text);
  // Only the two published slots appear; the third, never published, is left out.
  ASSERT_EQ(json["meters"].size(), 2u) << text.substr(0, 500);
  EXPECT_EQ(json["units"]["voltage_a"], "V");
  EXPECT_EQ(json["units"]["power_factor_a"], "");
  const Json::Value& meter = json["meters"][0];
  EXPECT_EQ(meter["line"], "line1");
  EXPECT_EQ(meter["slave"], 3);
  EXPECT_EQ(meter["name"], "feeder \"3\"");
  EXPECT_EQ(meter["current"], false);
  // The round started 10 s before now, so the meter is not current and its age is at least 9.5 s.
  EXPECT_GE(meter["age_s"].asDouble(), 9.5);
  EXPECT_EQ(meter["view"], fixture_view());
  // One value per row except the time row, whose stamp is carried as update_time instead.
  EXPECT_EQ(meter["values"].size(), json_view::kRowCount - 1);
  for (const auto& [name, value] : fixture_values()) {
    EXPECT_EQ(meter["values"][name].asDouble(), std::stod(value)) << name;
  }
  EXPECT_EQ(meter["update_time"], e2e::kFixtureStampText);
  EXPECT_EQ(meter["health"]["rounds_abandoned"], 2);
  EXPECT_EQ(meter["health"]["line_errors"]["no-reply"], 1);
  const Json::Value& fresh = json["meters"][1];
  // A meter with no completed round has null values and view but still reports its health counts.
  EXPECT_TRUE(fresh["values"].isNull());
  EXPECT_TRUE(fresh["view"].isNull());
  EXPECT_EQ(fresh["health"]["rounds_completed"], 0);
}

TEST_F(SnapshotOutputs, ChartKeepsOnePointPerSpacingOfTheLastHour) {
  // Three rounds at the same instant fall within one chart spacing, so the chart keeps a single
  // point, holding voltage_a as a float.
  for (int i = 0; i < 3; ++i) published(board, publisher, 0, 1, "m", now);
  auto meter = board.meters()[0];
  ASSERT_TRUE(meter->chart);
  EXPECT_EQ(meter->chart->size(), 1u);  // three rounds within the spacing
  EXPECT_EQ(meter->chart->front().values[0], std::stof(fixture_values().at("voltage_a")));
  std::string text;
  render_chart_json(board.meters(), &text);
  const Json::Value json = ::parse_json(text);
  EXPECT_EQ(json["series"][0], kChartNames[0]);
  // Each point holds one more entry than kChartValues.
  EXPECT_EQ(json["meters"][0]["points"][0].size(), 1 + kChartValues);
}

// Readers render while the polling side publishes: no torn snapshot (the
// counts always agree with each other), and ThreadSanitizer sees no race.
TEST(SnapshotBoard, ReadersSeeWholeSnapshotsWhilePublishing) {
  constexpr int kRounds = 300;
  SnapshotBoard board(2, 1.0);
  std::atomic<bool> done{false};
  std::thread polling([&] {
    BoardSink sink(board);
    for (int round = 1; round <= kRounds; ++round) {
      for (std::size_t index = 0; index < 2; ++index) {
        e2e::RoundParts parts;
        // Both counts equal the round number in every publish, so a snapshot where they differ
        // would be torn between two rounds.
        parts.meter = {"line1", static_cast<int>(index) + 1, "m", false, index};
        parts.rounds_completed = round;
        parts.rounds_abandoned = round;
        sink.on_round(e2e::round_of(fixture_registers(), parts));
      }
    }
    done = true;
  });
  int reads = 0;
  // Reading goes on until the publisher has finished and at least ten reads have been made, even
  // if publishing ended first.
  while (!done || reads < 10) {
    std::string metrics, json;
    const auto meters = board.meters();
    render_metrics(meters, 1.0, MonoClock::now(), &metrics);
    render_meters_json(meters, 1.0, MonoClock::now(), &json);
    for (const auto& meter : meters) {
      if (meter) {
        ASSERT_EQ(meter->counts.rounds_completed, meter->counts.rounds_abandoned);
      }
    }
    ++reads;
  }
  polling.join();
  // The last round published for slot 1 set rounds_completed to kRounds, so the board must end on
  // that snapshot.
  EXPECT_EQ(board.meters()[1]->counts.rounds_completed, kRounds);
}

TEST(CsvFormat, OneHeaderAndARowPerMeterAndCompletedRound) {
  // Slave 2's first round fails: it is no row; the summary stays on stderr.
  const auto run =
      e2e::run_runner({"--interval", "0", "--timeout-ms", "300", "--sim-static", "--slave", "1,2", "--rounds", "2",
                       "--format", "csv", "--write", "15=40", "--sim-fault", "timeout:slave=2,block=14,times=1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = ::lines_of(run.out);
  // The header, two rows for slave 1 and one for slave 2.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], csv_header());
  // The time stamp is 29 characters (10 for the date, 1 for T, 12 for the time with milliseconds,
  // 6 for the offset), so the comma after it sits at index 29.
  EXPECT_EQ(lines[1].find(",line1,1,slave 1,"), 29u) << lines[1];
  EXPECT_EQ(lines[2].find(",line1,1,slave 1,"), 29u) << lines[2];
  EXPECT_EQ(lines[3].find(",line1,2,slave 2,"), 29u) << lines[3];
  // The write's report is checked on stderr alongside the summary.
  EXPECT_NE(run.err.find("slave 1: write register 15 (code 206, 1 value): echo matched (1)"), std::string::npos);
  EXPECT_NE(run.err.find("slave 2: rounds completed 1, abandoned 1"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace runner
