// One meter of four stops answering for a while: after the abandoned rounds
// in a row that the line allows it is polled only every tenth sweep, its
// round events say so, and it is polled every sweep again from the sweep
// after the one in which it answered. The other meters are polled every
// sweep throughout.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/polling/meter_skip.h"

namespace {

constexpr int kDeadSlave = 3;

struct SkipCase {
  const char* what;
  std::string site;  // a site file's text; empty: the command line's one line
  std::vector<std::string> args;
  int dead_rounds;  // the dead meter's first requests go unanswered, one per round
  int sweeps;
  // Per line: the sweeps in which the dead meter was polled, and those whose
  // abandoned round said it is skipped from then on.
  std::map<std::string, std::vector<int>> polled;
  std::map<std::string, std::vector<int>> said_skipped;
};

std::vector<int> sweeps_from(int first, int last) {
  std::vector<int> sweeps;
  for (int sweep = first; sweep <= last; ++sweep) sweeps.push_back(sweep);
  return sweeps;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char* const kFourMeters = R"("meters": [{"slave": 1}, {"slave": 2}, {"slave": 3}, {"slave": 4}])";

TEST(MeterSkip, ADeadMeterIsPolledEveryTenthSweepUntilItAnswers) {
  static_assert(runner::kDefaultSkipAfter == 5 && runner::kSkippedMeterEvery == 10, "the cases count on these");
  const SkipCase cases[] = {
      {"dead for 5 rounds: skipped after the fifth, back after the first probe", "", {}, 5, 17,
       {{"line1", joined(sweeps_from(1, 5), {15, 16, 17})}}, {{"line1", {5}}}},
      {"dead for 6 rounds: the first probe finds it dead still", "", {}, 6, 26,
       {{"line1", joined(sweeps_from(1, 5), {15, 25, 26})}}, {{"line1", {5, 15}}}},
      {"--skip-after 0: never skipped", "", {"--skip-after", "0"}, 7, 8, {{"line1", sweeps_from(1, 8)}}, {}},
      {"a site file's line with skip_after 2, beside one with the default",
       std::string(R"({"lines": [{"simulated": true, "skip_after": 2, )") + kFourMeters + "}, {\"simulated\": true, " + kFourMeters + "}]}",
       {}, 2, 13,
       {{"line1", joined(sweeps_from(1, 2), {12, 13})}, {"line2", sweeps_from(1, 13)}}, {{"line1", {2}}}},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    std::vector<std::string> args{"--sim-static", "--interval", "0", "--rounds", std::to_string(c.sweeps),
                                  "--sim-fault", "timeout:slave=3,times=" + std::to_string(c.dead_rounds)};
    if (c.site.empty()) {
      args.insert(args.end(), {"--slave", "1-4"});
    } else {
      std::ofstream(dir.file("site.json")) << c.site;
      args.insert(args.end(), {"--config", dir.file("site.json")});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::RunResult run = e2e::run_runner(args);
    ASSERT_EQ(run.status, 0) << run.err;

    std::map<std::string, std::vector<int>> polled, said_skipped;
    std::map<std::string, int> others;  // the other meters' completed rounds, per line
    for (const Json::Value& line : json_lines(run.out)) {
      if (!line.isMember("round")) continue;  // the summaries
      const std::string name = line["line"].asString();
      if (line["slave"] != kDeadSlave) {
        EXPECT_TRUE(line.isMember("view")) << line;
        ++others[name];
        continue;
      }
      polled[name].push_back(line["round"].asInt());
      if (line.isMember("skipped")) said_skipped[name].push_back(line["round"].asInt());
      // It answers from its first poll after the dead ones on.
      const bool answers = polled[name].size() > static_cast<std::size_t>(c.dead_rounds);
      EXPECT_EQ(line.isMember("view"), answers) << line;
    }
    EXPECT_EQ(polled, c.polled);
    EXPECT_EQ(said_skipped, c.said_skipped);
    for (const auto& [name, rounds] : c.polled) EXPECT_EQ(others[name], 3 * c.sweeps) << name;
    // Said on standard error when it begins and when it ends.
    const bool skipped = !c.said_skipped.empty();
    EXPECT_EQ(run.err.find("rounds abandoned in a row; polled every 10th sweep") != std::string::npos, skipped)
        << run.err;
    EXPECT_EQ(run.err.find("a round completed; polled every sweep again") != std::string::npos, skipped) << run.err;
  }
}

}  // namespace
