// Several lines in one runner, each polled by a thread of its own: every
// meter of every line gets each of its rounds, the outputs say which line a
// meter is on and are written whole, and a silent line costs the other lines
// nothing but its own counts.
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "expected_view.h"
#include "runner/meter/plugin.h"
#include "runner/outputs/console/printer.h"
#include "runner/polling/polled_line.h"
#include "runner/meter/device_settings.h"
#include "sim/faults.h"
#include "sim/static_registers.h"

namespace {

using e2e::run_runner;

constexpr std::size_t kRecordBytes = 177;

TEST(MultiLine, SimulatedLinesGiveEveryMeterItsRoundsWithTheLineNamed) {
  e2e::TempDir dir;
  const std::string history = dir.file("history.bin");
  const auto run = run_runner({"--sim-lines", "3", "--slave", "1,2", "--rounds", "3", "--interval", "0", "--timeout-ms",
                               "2000", "--sim-static", "--history", history});
  ASSERT_EQ(run.status, 0) << run.err;

  std::set<std::tuple<std::string, int, int>> seen;  // line, slave, round
  for (const Json::Value& line : json_lines(run.out)) {
    if (!line.isMember("view")) continue;  // the summaries at the end
    const auto key = std::make_tuple(line["line"].asString(), line["slave"].asInt(), line["round"].asInt());
    EXPECT_TRUE(seen.insert(key).second) << "twice: " << line;
    const Json::Value expected = e2e::expected_view(sim::kStaticRegisters);
    for (const std::string& member : expected.getMemberNames()) EXPECT_EQ(line["view"][member], expected[member]);
  }
  std::set<std::tuple<std::string, int, int>> all;
  for (const char* line : {"line1", "line2", "line3"}) {
    for (int slave : {1, 2}) {
      for (int round = 1; round <= 3; ++round) all.emplace(line, slave, round);
    }
  }
  EXPECT_EQ(seen, all);

  // One summary per meter and per line; the meters' say which line.
  for (const char* line : {"line1", "line2", "line3"}) {
    SCOPED_TRACE(line);
    for (int slave : {1, 2}) {
      EXPECT_NE(run.err.find(std::string("adw300-host: line ") + line + ", slave " + std::to_string(slave) +
                             ": rounds completed 3, abandoned 0; errors: no-reply 0"),
                std::string::npos)
          << run.err;
    }
    EXPECT_NE(run.err.find(std::string("adw300-host: line ") + line +
                           ": sweeps 3, rounds completed 6, abandoned 0; "
                           "sweep median "),
              std::string::npos)
        << run.err;
  }
  // The history file took every line's records whole.
  EXPECT_EQ(e2e::read_file(history).size(), all.size() * kRecordBytes);
}

TEST(MultiLine, SimulatedLinesNeedNoPortAndAtLeastOne) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--sim-lines", "2", "--port", "/dev/null"}, {"--sim-lines", "0"}}) {
    const auto run = run_runner(args);
    EXPECT_EQ(run.status, 2) << run.err;
  }
}

// A line whose meters never answer, beside one whose meters do.
class SilentLine : public ::testing::Test {
 protected:
  std::unique_ptr<runner::PolledLine> line(const std::string& name, bool silent) {
    sim::SimConfig config;
    config.slaves = {1, 2};
    config.static_values = true;
    if (silent) config.faults.push_back(*sim::parse_fault("timeout"));
    runner::LineSettings settings;
    // The silent line's timeouts are short, so the test is; the good line's
    // are long, so that a machine busy with other work cannot make its
    // meters seem late.
    settings.timeout_ms = silent ? kSilentTimeoutMs : kGoodTimeoutMs;
    auto polled = std::make_unique<runner::PolledLine>(name, settings, std::make_unique<sim::SimulatedLine>(config));
    for (int slave : config.slaves) {
      polled->meters().push_back(std::make_unique<runner::Meter>(plugin_.create_device(),
                                                                 runner::MeterIdentity{name, slave, "", true, 0}));
      polled->meters().back()->init(runner::meter_settings(runner::default_settings(), slave));
    }
    return polled;
  }

  static constexpr int kSilentTimeoutMs = 50;
  static constexpr int kGoodTimeoutMs = 5000;
  const runner::Plugin plugin_ = runner::Plugin::load(e2e::kPluginPath);
};

TEST_F(SilentLine, CostsTheOtherLineNothingAndIsCountedOnItsOwn) {
  std::vector<std::unique_ptr<runner::PolledLine>> lines;
  lines.push_back(line("good", false));
  lines.push_back(line("quiet", true));
  std::ostringstream out, err;
  runner::ConsolePrinter printer(out, err, {});
  runner::SharedStream shared_err(err);
  const std::atomic<bool> stop{false};
  runner::RoundPipeline pipeline(printer);
  runner::poll_lines(lines, {0, 4}, pipeline, shared_err, stop);

  EXPECT_EQ(lines[0]->sweeps(), 4);
  EXPECT_EQ(lines[0]->rounds_completed(), 8);
  EXPECT_EQ(lines[0]->rounds_abandoned(), 0);
  EXPECT_EQ(lines[1]->sweeps(), 4);
  EXPECT_EQ(lines[1]->rounds_completed(), 0);
  EXPECT_EQ(lines[1]->rounds_abandoned(), 8);
  for (const auto& meter : lines[1]->meters()) EXPECT_EQ(meter->counts().errors.of(runner::LineError::kNoReply), 4);

  std::map<std::string, int> printed;
  for (const Json::Value& line : json_lines(out.str()))
    ++printed[line["line"].asString() + (line.isMember("view") ? " view" : " failure")];
  EXPECT_EQ(printed, (std::map<std::string, int>{{"good view", 8}, {"quiet failure", 8}}));
  // Every message is a whole line of its own, naming the silent line.
  const std::regex message("[-0-9T:.+]+ adw300-host: line quiet, slave [12], registers [0-9-]+ \\(read\\): .*");
  const std::vector<std::string> messages = lines_of(err.str());
  EXPECT_EQ(messages.size(), 8u) << err.str();
  for (const std::string& text : messages) EXPECT_TRUE(std::regex_match(text, message)) << text;
}

}  // namespace
