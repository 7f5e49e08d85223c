// A broker that requires a password: a wrong one is refused, the runner says
// so and polls on; the right one, from the environment, gets the rounds there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/mosquitto_broker.h"
#include "mqtt_support.h"
#include "runner/mqtt/credentials.h"

namespace mqtt_test {
namespace {

constexpr char kUser[] = "meter-gateway";
// The colon and the space must pass through the environment and the login unchanged, or the second
// test fails.
constexpr char kPassword[] = "s3cret:with colon";
constexpr int kRounds = 8;

// Common arguments: kRounds rounds 0.05 s apart and a reconnect maximum of 1, followed by the
// test's own extra arguments.
std::vector<std::string> runner_args(const MosquittoBroker& broker, std::vector<std::string> extra) {
  std::vector<std::string> args{"--mqtt", broker.url(), "--interval", "0.05", "--rounds", std::to_string(kRounds),
                                "--mqtt-reconnect-max", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

class MqttAuth : public ::testing::Test {
 protected:
  void SetUp() override { broker_.start(); }
  // Clears the credentials from the environment, so a test that sets them leaves nothing behind
  // for the next one.
  void TearDown() override {
    unsetenv(runner::mqtt::kUsernameVariable);
    unsetenv(runner::mqtt::kPasswordVariable);
  }
  e2e::TempDir dir_;
  MosquittoBroker broker_{dir_.file(""), BrokerConfig{kUser, kPassword, false}};
};

TEST_F(MqttAuth, AWrongPasswordIsRefusedAndReportedWhilePollingAndStoringGoOn) {
  const std::string credentials = dir_.file("credentials");
  // The right user with a wrong password, one per line.
  std::ofstream(credentials) << kUser << "\nnot-the-password\n";
  const e2e::RunResult result = e2e::run_program(runner_command(
      dir_.file("plugin.log"),
      runner_args(broker_, {"--mqtt-credentials", credentials, "--store", dir_.file("meters.db")})));
  EXPECT_EQ(result.status, 0) << result.err;
  // Slave 1 still printed every round: the refusal does not stop polling.
  EXPECT_EQ(printed_rounds(result.out)[1].size(), static_cast<std::size_t>(kRounds));
  EXPECT_NE(result.err.find("MQTT broker " + broker_.url() + " refused the connection: Connection Refused: not authorised"),
            std::string::npos)
      << result.err;
  // Said once, not at every try.
  EXPECT_EQ(result.err.find("refused"), result.err.rfind("refused")) << result.err;
  EXPECT_NE(result.err.find("rounds stored " + std::to_string(kRounds) + ", failed 0"), std::string::npos)
      << result.err;
  // Nothing reached the broker: every round is counted unsent and stays in the store.
  EXPECT_NE(result.err.find("acknowledged 0, unsent " + std::to_string(kRounds) + " (kept in the store)"),
            std::string::npos)
      << result.err;
}

TEST_F(MqttAuth, TheRightPasswordFromTheEnvironmentGetsEveryRoundThrough) {
  // The subscriber logs in with the right credentials too, since the broker requires them.
  Subscriber subscriber(broker_.port(), {"adw300/+/state"}, "adw300-test-sub", kUser, kPassword);
  setenv(runner::mqtt::kUsernameVariable, kUser, 1);
  setenv(runner::mqtt::kPasswordVariable, kPassword, 1);
  const e2e::RunResult result = e2e::run_program(runner_command(dir_.file("plugin.log"), runner_args(broker_, {})));
  ASSERT_EQ(result.status, 0) << result.err;
  const RoundsBySlave printed = printed_rounds(result.out);
  // Waits until the received rounds, repeats removed, equal the printed ones; the wait's result is
  // not checked, and the next line reports any difference.
  subscriber.wait_for([&](const std::vector<Received>& m) { return without_repeats(received_rounds(m)) == printed; });
  EXPECT_EQ(without_repeats(received_rounds(subscriber.messages())), printed);
  EXPECT_EQ(result.err.find("refused"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace mqtt_test
