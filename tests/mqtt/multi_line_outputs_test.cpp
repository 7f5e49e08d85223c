// Several lines' threads feeding the outputs at once (MQTT, the store, the
// history file, the printed lines): each completed round of each line's meters reaches
// every output once, under a topic that names the line. In the tsan stage
// this is the test that races the lines' threads through the outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "tests/support/mosquitto_broker.h"
#include "mqtt_support.h"
#include "runner/store/store.h"

namespace mqtt_test {
namespace {

constexpr int kLines = 3;
constexpr int kRounds = 4;
constexpr std::size_t kRecordBytes = 177;

// line, slave, and the round's id in the store or its "seq" over MQTT
using RoundKey = std::tuple<std::string, int, long long>;

TEST(MultiLineOutputs, EveryRoundOfEveryLineReachesEveryOutputOnce) {
  e2e::TempDir dir;
  MosquittoBroker broker(dir.file(""));
  broker.start();
  Subscriber subscriber(broker.port(), {"adw300/+/state"});
  const std::string history = dir.file("history.bin");
  const std::string store = dir.file("rounds.db");
  const e2e::RunResult result = e2e::run_runner({"--mqtt", broker.url(), "--sim-lines", std::to_string(kLines),
                                                 "--slave", "1,2", "--rounds", std::to_string(kRounds), "--interval",
                                                 "0", "--timeout-ms", "2000", "--history", history, "--store", store});
  ASSERT_EQ(result.status, 0) << result.err;

  std::set<RoundKey> printed;
  for (const Json::Value& line : json_lines(result.out))
    if (line.isMember("view")) printed.emplace(line["line"].asString(), line["slave"].asInt(), line["store_id"].asInt64());
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(kLines * 2 * kRounds));

  const auto received = [](const std::vector<Received>& messages) {
    std::set<RoundKey> rounds;
    for (const Received& message : messages) {
      const Json::Value state = parse_json(message.payload);
      const std::string meter = state["line"].asString() + "_slave" + std::to_string(state["slave"].asInt());
      EXPECT_EQ(message.topic, "adw300/" + meter + "/state");
      EXPECT_EQ(state["meter"].asString(), meter);
      rounds.emplace(state["line"].asString(), state["slave"].asInt(), state["seq"].asInt64());
    }
    return rounds;
  };
  // Over MQTT each meter's rounds count 1, 2, 3 ...
  std::set<RoundKey> states;
  for (int line = 1; line <= kLines; ++line) {
    for (int slave = 1; slave <= 2; ++slave) {
      for (int seq = 1; seq <= kRounds; ++seq) states.emplace("line" + std::to_string(line), slave, seq);
    }
  }
  subscriber.wait_for([&](const std::vector<Received>& m) { return received(m) == states; });
  EXPECT_EQ(received(subscriber.messages()), states);
  EXPECT_EQ(e2e::read_file(history).size(), printed.size() * kRecordBytes);
  // The store keeps each meter with its line; its rounds count up per meter.
  std::set<RoundKey> stored;
  runner::Store(store, runner::Store::Access::kRead).for_each({}, [&](const runner::StoredRound& round) {
    stored.emplace(round.line, round.slave, round.id);
    return true;
  });
  EXPECT_EQ(stored, printed);
  EXPECT_NE(result.err.find("acknowledged " + std::to_string(printed.size()) + ", unsent 0"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace mqtt_test
