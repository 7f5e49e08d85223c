// ha-forget against mosquitto: after a runner with discovery has gone, its
// meters' devices and retained states leave the broker, one named meter or
// all of them with the runner's status, and nothing else does: not another
// runner's topics, not another integration's configs.
#include <gtest/gtest.h>

#include <csignal>

#include "mqtt_support.h"
#include "tests/support/mosquitto_broker.h"

namespace mqtt_test {
namespace {

constexpr char kPrefix[] = "site1/energy";

class HaForget : public ::testing::Test {
 protected:
  void SetUp() override { broker_.start(); }

  std::map<std::string, std::string> retained() const {
    return retained_now(broker_.port(), {"homeassistant/#", "site1/#", "other/#"});
  }

  e2e::RunResult forget(std::vector<std::string> extra) const {
    std::vector<std::string> args{"ha-forget", "--mqtt", broker_.url(), "--mqtt-prefix", kPrefix};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::run_program(runner_command(dir_.file("plugin.log"), args));
  }

  e2e::TempDir dir_;
  MosquittoBroker broker_{dir_.file(""), BrokerConfig{"", "", false}};
};

TEST_F(HaForget, RemovesWhatTheRunnerRetainedForOneMeterOrAllAndNothingElse) {
  const e2e::RunResult run = e2e::run_program(
      runner_command(dir_.file("plugin.log"), {"--mqtt", broker_.url(), "--mqtt-prefix", kPrefix, "--ha-discovery",
                                               "--slave", "1,2", "--interval", "0.05", "--rounds", "4"}));
  ASSERT_EQ(run.status, 0) << run.err;
  // What others left: a runner of prefix "site1" with a meter "energy" (its
  // topics start like this runner's), another integration's config, and a
  // retained alarm state of slave 2 under this runner's prefix.
  const std::map<std::string, std::string> theirs = {
      {"site1/status", "online"},
      {"site1/energy/availability", "online"},
      {"homeassistant/sensor/site1_energy/voltage_a/config",
       R"({"state_topic":"site1/energy/state","device":{"identifiers":["site1_energy"]}})"},
      {"homeassistant/light/kitchen/config", R"({"name":"Kitchen"})"},
      {"other/status", "online"},
  };
  Subscriber others(broker_.port(), {"unused/topic"}, "adw300-test-others");
  for (const auto& [topic, payload] : theirs) others.publish(topic, payload, true);
  others.publish("site1/energy/slave2/alarms", R"({"overvoltage":false})", true);

  const std::map<std::string, std::string> before = retained();
  const auto configs_of = [&](const std::string& meter) {
    return std::to_string(starting_with(before, "homeassistant/sensor/site1_energy_" + meter + "/").size() +
                          starting_with(before, "homeassistant/binary_sensor/site1_energy_" + meter + "/").size());
  };
  ASSERT_NE(configs_of("slave1"), "0");
  EXPECT_EQ(before.at("site1/energy/slave1/availability"), "offline");
  EXPECT_EQ(before.at("site1/energy/status"), "offline");

  // One meter by name.
  e2e::RunResult result = forget({"--name", "slave1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "removed slave1: " + configs_of("slave1") + " discovery configs, 1 retained state\n");
  std::map<std::string, std::string> after = retained();
  std::map<std::string, std::string> expected = before;
  for (const auto& [topic, payload] : before) {
    if (topic.find("/site1_energy_slave1/") != std::string::npos) expected.erase(topic);
  }
  expected.erase("site1/energy/slave1/availability");
  EXPECT_EQ(after, expected);

  // A name with nothing retained: said, status 1, nothing removed.
  result = forget({"--name", "slave9"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("nothing retained of meter slave9 under site1/energy and homeassistant"), std::string::npos)
      << result.err;
  EXPECT_EQ(retained(), expected);

  // The rest: slave 2 with its alarm state, and the runner's status.
  result = forget({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "removed slave2: " + configs_of("slave2") +
                            " discovery configs, 2 retained states\nremoved site1/energy/status\n");
  EXPECT_EQ(retained(), theirs);

  // Again: nothing left of this runner.
  result = forget({});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("nothing retained of a meter under site1/energy"), std::string::npos) << result.err;
}

TEST_F(HaForget, ABrokerThatCannotBeReachedIsNamed) {
  const std::string down = "mqtt://127.0.0.1:" + std::to_string(free_loopback_port());
  const e2e::RunResult result =
      e2e::run_program(runner_command(dir_.file("plugin.log"), {"ha-forget", "--mqtt", down}));
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("MQTT: cannot connect to broker " + down + " (Connection refused)"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace mqtt_test
