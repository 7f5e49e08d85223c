// The runner in this process against the simulated meter on a pseudo-terminal:
// views, several meters on one line, writes and their echo, history and
// decode. Each kind of line error has its home in the fault matrix.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <streambuf>

#include <gtest/gtest.h>

#include "adw300/record.h"
#include "adw300/json_view_rows.h"
#include "e2e_support.h"
#include "expected_view.h"
#include "runner/meter/device_control.h"
#include "runner/meter/plugin.h"
#include "runner/app/runner.h"
#include "sim/simulated_line.h"
#include "sim/static_registers.h"

namespace {

using e2e::run_runner;

constexpr std::size_t kRecordBytes = 177;
// Replies from the simulator come in microseconds; a fault that withholds
// one costs this long.
const std::string kFaultTimeoutMs = "300";

// The stamp text: year-month-day hour:minute:second, no padding.
const std::regex kStampText("[0-9]+-[0-9]{1,2}-[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}");

std::vector<std::string> poll_args(std::vector<std::string> extra) {
  std::vector<std::string> args{"--interval", "0", "--timeout-ms", "2000", "--sim-static"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The view matches the registers member by member, and its time is a stamp.
void expect_view_of(const Json::Value& view, const sim::RegisterTable& regs) {
  ASSERT_TRUE(view.isObject());
  const Json::Value expected = e2e::expected_view(regs);
  for (const std::string& key : expected.getMemberNames()) EXPECT_EQ(view[key], expected[key]) << key;
  EXPECT_EQ(view.size(), expected.size() + 1);
  EXPECT_TRUE(std::regex_match(view[e2e::kTimeKey].asString(), kStampText)) << view[e2e::kTimeKey];
}

// The result lines: all but the summary lines at the end.
std::vector<Json::Value> results_of(const std::string& out) {
  std::vector<Json::Value> results;
  for (const Json::Value& line : json_lines(out)) {
    if (!line.isMember("summary")) results.push_back(line);
  }
  return results;
}

std::vector<Json::Value> views_of(const std::vector<Json::Value>& lines) {
  std::vector<Json::Value> views;
  for (const Json::Value& line : lines) {
    if (line.isMember("view")) views.push_back(line);
  }
  return views;
}

int count_of(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class RunnerTest : public ::testing::Test {};

TEST_F(RunnerTest, ThreeRoundsShowTheStaticRegisters) {
  const auto run = run_runner(poll_args({"--rounds", "3"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = results_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const Json::Value& line = lines[round - 1];
    EXPECT_EQ(line["slave"], 1);
    EXPECT_EQ(line["round"], round);
    expect_view_of(line["view"], sim::kStaticRegisters);
  }
  EXPECT_NE(run.err.find("slave 1: rounds completed 3, abandoned 0; errors: no-reply 0, crc 0, wrong-slave 0, "
                         "exception 0, truncated 0, echo-mismatch 0"),
            std::string::npos)
      << run.err;
}

// Paced at the line's rate, the meter still gives the same views; each line
// carries the round's wall time and the wire floor of the line's settings.
// (How close the two come is a figure of scripts/bench, not a test.)
TEST_F(RunnerTest, APacedMeterGivesTheSameViewsAndTheRoundTimes) {
  const auto run = run_runner(poll_args({"--rounds", "2", "--baud", "115200", "--sim-pace"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = results_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  for (const Json::Value& line : lines) {
    SCOPED_TRACE(line["round"]);
    expect_view_of(line["view"], sim::kStaticRegisters);
    EXPECT_EQ(line["wire_ms"], 65.323);  // 309 characters at 115200 baud 8N1 and 22 silences of 1.75 ms
    EXPECT_GT(line["round_ms"].asDouble(), 0);
  }
}

TEST_F(RunnerTest, SeveralMetersOnOneLineArePolledInTurn) {
  const auto run = run_runner(poll_args({"--slave", "3,7,12", "--rounds", "2"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = results_of(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  const int order[] = {3, 7, 12, 3, 7, 12};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["slave"], order[i]);
    EXPECT_EQ(lines[i]["round"], static_cast<int>(i / 3 + 1));
    expect_view_of(lines[i]["view"], sim::kStaticRegisters);
  }
}

TEST_F(RunnerTest, AMeterThatFailsDoesNotHoldUpTheOthers) {
  const auto run = run_runner(poll_args(
      {"--slave", "3,7", "--rounds", "2", "--timeout-ms", kFaultTimeoutMs, "--sim-fault", "timeout:slave=7,block=20"}));
  // Slave 7 never completed a round: status 1, and why.
  ASSERT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("exit status 1: slave 7: no round completed"), std::string::npos) << run.err;
  const auto lines = views_of(results_of(run.out));
  ASSERT_EQ(lines.size(), 2u) << run.out;
  for (const Json::Value& line : lines) EXPECT_EQ(line["slave"], 3);
  EXPECT_EQ(count_of(run.err, "adw300-host: slave 7, registers 20-29 (read): no reply"), 2) << run.err;
  EXPECT_NE(run.err.find("slave 3: rounds completed 2, abandoned 0"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("slave 7: rounds completed 0, abandoned 2; errors: no-reply 2,"), std::string::npos)
      << run.err;
}

// The second write sets PT 100 and CT 300, with which the static energy
// counters' products pass 2^31: the view must show them exact, not wrapped.
TEST_F(RunnerTest, WritesRunBeforePollingAndTheViewShowsThem) {
  const auto run = run_runner(poll_args({"--rounds", "1", "--write", "14=2", "--write", "14=100,300"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = results_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(parse_json(R"({"echo":"matched","line":"line1","result":1,"simulated":true,"slave":1,)"
                            R"("write":{"code":206,"register":14,"values":[2]}})"),
            lines[0]);
  EXPECT_EQ(lines[1]["write"]["code"], 210);
  EXPECT_EQ(lines[1]["result"], 1);

  sim::RegisterTable written = sim::kStaticRegisters;
  written[sim::kPtRatioRegister] = 100;
  written[sim::kCtRatioRegister] = 300;
  ASSERT_GT(int64_t{sim::get_pair(written, sim::kTotalEnergyRegister)} * 100 * 300,
            int64_t{std::numeric_limits<int32_t>::max()});
  expect_view_of(lines[2]["view"], written);
}

// A write whose echo differs in its value (the device's check), names
// another register or count (the line's check, as a Modbus master makes it),
// or never comes: reported, counted, and the status is 1.
TEST_F(RunnerTest, AWriteEchoThatDiffersOrIsMissingIsReportedAndFailsTheRun) {
  struct Case {
    const char* fault;
    const char* write;
    int result;
    const char* echo;
    const char* message;
    const char* count;
  };
  const Case cases[] = {
      {"wrong-echo", "14=2", 3, "differs", "register 14 (write): the meter's echo differs from what was written",
       "echo-mismatch 1"},
      {"wrong-echo", "14=2,40", -1, "differs",
       "registers 14-15 (write): the echo differs from the write (the echo gives 3 registers, not 2)",
       "echo-mismatch 1"},
      {"echo-register", "14=2", -1, "differs",
       "register 14 (write): the echo differs from the write (the echo names register 15, not 14)", "echo-mismatch 1"},
      {"echo-register", "0x0E=0x0002,0x28", -1, "differs",
       "registers 14-15 (write): the echo differs from the write (the echo names register 15, not 14)",
       "echo-mismatch 1"},
      {"timeout:block=14,times=1", "14=2", -1, "no answer", "register 14 (write): no reply", "no-reply 1"},
      {"timeout:block=14,times=1", "14=2,40", -1, "no answer", "registers 14-15 (write): no reply", "no-reply 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.write);
    const auto run = run_runner(
        poll_args({"--rounds", "1", "--timeout-ms", kFaultTimeoutMs, "--write", c.write, "--sim-fault", c.fault}));
    ASSERT_EQ(run.status, 1) << run.err;
    const auto lines = results_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["write"]["register"], 14);
    EXPECT_EQ(lines[0]["result"], c.result);
    EXPECT_EQ(lines[0]["echo"], c.echo);
    EXPECT_NE(run.err.find("adw300-host: slave 1, " + std::string(c.message)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.count), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("exit status 1: slave 1: the write of register 14 was not echoed as written"),
              std::string::npos)
        << run.err;
    // Polling goes on after the write, whatever became of it.
    EXPECT_TRUE(lines[1].isMember("view"));
  }
}

TEST_F(RunnerTest, HistoryRecordsDecodeToTheViewsPolled) {
  e2e::TempDir dir;
  const std::string history = dir.file("history.bin");
  const auto poll = run_runner(poll_args({"--slave", "4,5", "--rounds", "2", "--history", history}));
  ASSERT_EQ(poll.status, 0) << poll.err;
  ASSERT_EQ(e2e::read_file(history).size(), 4 * kRecordBytes);
  std::set<std::string> polled_times;
  for (const Json::Value& line : views_of(json_lines(poll.out))) polled_times.insert(line["view"][e2e::kTimeKey].asString());

  const auto decode = run_runner({"decode", history});
  ASSERT_EQ(decode.status, 0) << decode.err;
  const auto lines = json_lines(decode.out);
  ASSERT_EQ(lines.size(), 4u) << decode.out;
  const int device_ids[] = {4, 5, 4, 5};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["file"], history);
    EXPECT_EQ(lines[i]["index"], static_cast<int>(i));
    EXPECT_EQ(lines[i]["device_id"], device_ids[i]);
    EXPECT_EQ(polled_times.count(lines[i]["stored_time"].asString()), 1u) << lines[i]["stored_time"];
    expect_view_of(lines[i]["view"], sim::kStaticRegisters);
  }
}

TEST_F(RunnerTest, DecodePrintsTheRecordsOwnStampAndReportsTrailingBytes) {
  AcrelADW300_Data_t record{};
  record.device_id = 9;
  record.pt_ratio = 1;
  record.ct_ratio = 40;
  record.phase_voltage[0] = 2201;
  record.update_time = {2024, 3, 5, 7, 4, 9};
  e2e::TempDir dir;
  const std::string file = dir.file("two-and-a-bit.bin");
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 2; ++i) out.write(reinterpret_cast<const char*>(&record), sizeof record);
    out.write("\x01\x02\x03\x04\x05", 5);
  }
  const auto decode = run_runner({"decode", file});
  EXPECT_EQ(decode.status, 2);
  EXPECT_NE(decode.err.find(file + ": 5 trailing bytes"), std::string::npos) << decode.err;
  const auto lines = json_lines(decode.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const Json::Value& line : lines) {
    EXPECT_EQ(line["device_id"], 9);
    EXPECT_EQ(line["stored_time"], "2024-3-5 7:4:9");
    EXPECT_EQ(line["view"]["A相电压"], 220);
    EXPECT_EQ(line["values"]["voltage_a"].asDouble(), 220.1);
    // The view shows the record as it was stored: under its own stamp, not
    // the time of the restore.
    EXPECT_EQ(line["view"][e2e::kTimeKey], "2024-3-5 7:4:9");
  }
}

TEST_F(RunnerTest, TableFormatGivesKeyValueAndUnit) {
  const auto run = run_runner(poll_args({"--rounds", "1", "--format", "table", "--write", "15=40"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 58u) << run.out;
  EXPECT_EQ(lines[0], "slave 1: write register 15 (code 206, 1 value): echo matched (1)");
  EXPECT_EQ(lines[1], "slave 1, round 1");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("  round time [0-9]+\\.[0-9]{3} ms, wire time 402\\.083 ms, ratio [0-9]+\\.[0-9]{3}")))
      << lines[2];
  const std::regex row("  (\\S+) +(\\S+( \\S+)?)(  (\\S+))?");
  std::map<std::string, std::pair<std::string, std::string>> rows;
  for (std::size_t i = 3; i < lines.size() && !lines[i].empty(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
    rows[m[1]] = {m[2], m[5]};
  }
  EXPECT_EQ(rows.size(), 55u);
  // Each value at the meter's own resolution, with its unit.
  using Row = std::pair<std::string, std::string>;
  const auto values = e2e::expected_values(sim::kStaticRegisters);
  for (const char* key : {"A相电压", "A相电流", "N相温度", "B相无功功率", "总视在功率", "A相功率因数", "电源频率",
                          "A相有功总电能", "正向无功电能", "DI3"}) {
    const json_view::Row& row = *json_view::row_of_key(key);
    EXPECT_EQ(rows[key], (Row{values.at(row.name), row.unit})) << key;
  }
  EXPECT_EQ(rows["A相电流"], (Row{"124.8", "A"}));
  EXPECT_TRUE(std::regex_match(rows[e2e::kTimeKey].first, kStampText));
}

// Asks the runner to stop once it has written its first line.
class StopAfterFirstLine : public std::stringbuf {
 public:
  const std::atomic<bool>& stop() const { return stop_; }

 protected:
  int sync() override {
    if (str().find('\n') != std::string::npos) stop_ = true;
    return 0;
  }

 private:
  std::atomic<bool> stop_{false};
};

TEST_F(RunnerTest, UnboundedRunEndsCleanlyOnAStopRequest) {
  StopAfterFirstLine buffer;
  std::ostream out(&buffer);
  std::ostringstream err;
  const std::vector<std::string> args{"--plugin", e2e::kPluginPath, "--interval", "0.01", "--sim-static"};
  EXPECT_EQ(runner::run_host(args, {out, err, nullptr, &buffer.stop()}), 0);
  // The stop is seen between rounds: a round may complete while the first
  // line is on its way out, and every completed round is printed.
  const std::size_t views = views_of(json_lines(buffer.str())).size();
  EXPECT_GE(views, 1u) << buffer.str();
  EXPECT_NE(err.str().find("slave 1: rounds completed " + std::to_string(views) + ", abandoned 0"), std::string::npos)
      << err.str();
}

TEST_F(RunnerTest, TheViewBufferGrowsToWhatTheDeviceNeeds) {
  const runner::Plugin plugin = runner::Plugin::load(e2e::kPluginPath);
  auto device = plugin.create_device();
  AcrelADW300_Data_t record{};
  record.pt_ratio = 1;
  ASSERT_TRUE(device->LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record));
  const std::string roomy = runner::fetch_view(*device);
  ASSERT_GT(roomy.size(), 100u);
  EXPECT_EQ(runner::fetch_view(*device, 16), roomy);
}

}  // namespace
