// Without a store, rounds the broker never got make the run incomplete:
// exit status 1 with the count, whether the broker was down or refused the
// runner. (With a store they wait there for the next run: auth_test.)
#include <gtest/gtest.h>

#include <fstream>

#include "mqtt_support.h"
#include "tests/support/mosquitto_broker.h"

namespace mqtt_test {
namespace {

constexpr char kUser[] = "meter-gateway";
constexpr char kPassword[] = "s3cret";

TEST(MqttUnsentRounds, ExitStatusIsOneWhenRoundsNeverReachedTheBroker) {
  e2e::TempDir dir;
  MosquittoBroker guarded(dir.file(""), BrokerConfig{kUser, kPassword, false});
  guarded.start();
  const std::string down = "mqtt://127.0.0.1:" + std::to_string(free_loopback_port());
  const std::string wrong = dir.file("wrong-credentials");
  std::ofstream(wrong) << kUser << "\nnot-the-password\n";
  const std::string right = dir.file("credentials");
  std::ofstream(right) << kUser << "\n" << kPassword << "\n";

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;  // "": no shortfall said
  };
  const Case cases[] = {
      {"broker down",
       {"--mqtt", down},
       1,
       "exit status 1: MQTT: 3 rounds never reached " + down + " (3 unsent at exit, 0 dropped from the memory queue)"},
      {"broker down, a queue of 2",
       {"--mqtt", down, "--mqtt-queue", "2"},
       1,
       "exit status 1: MQTT: 3 rounds never reached " + down + " (2 unsent at exit, 1 dropped from the memory queue)"},
      {"password refused",
       {"--mqtt", guarded.url(), "--mqtt-credentials", wrong},
       1,
       "exit status 1: MQTT: 3 rounds never reached " + guarded.url() + " (3 unsent at exit"},
      {"password accepted", {"--mqtt", guarded.url(), "--mqtt-credentials", right}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    for (const char* arg : {"--interval", "0.05", "--rounds", "3", "--mqtt-reconnect-max", "1"}) args.push_back(arg);
    const e2e::RunResult result = e2e::run_program(runner_command(dir.file("plugin.log"), args));
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.message.empty()) {
      EXPECT_EQ(result.err.find("exit status 1"), std::string::npos) << result.err;
    } else {
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace mqtt_test
