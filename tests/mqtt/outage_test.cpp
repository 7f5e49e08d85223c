// The broker goes away for a while and comes back: every round reaches a
// subscriber, once after QoS 1 repeats are set aside, and in order per meter.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/mosquitto_broker.h"
#include "mqtt_support.h"

namespace mqtt_test {
namespace {

constexpr int kRoundsBefore = 6;  // printed rounds (both meters) before the outage
constexpr int kRoundsDuring = 20;
constexpr int kRoundsAfter = 10;

std::vector<std::string> runner_args(const MosquittoBroker& broker) {
  return {"--mqtt", broker.url(), "--slave", "1,2", "--interval", "0.05", "--mqtt-reconnect-max", "1"};
}

// Every printed round, and no other, arrived, first arrivals in order.
void expect_every_round_once(const RoundsBySlave& printed, const Subscriber& subscriber) {
  subscriber.wait_for([&](const std::vector<Received>& messages) {
    return without_repeats(received_rounds(messages)) == printed;
  });
  EXPECT_EQ(without_repeats(received_rounds(subscriber.messages())), printed);
}

TEST(MqttOutage, EveryRoundArrivesOnceInOrderAfterTheBrokerComesBack) {
  e2e::TempDir dir;
  MosquittoBroker broker(dir.file(""));
  broker.start();
  Subscriber subscriber(broker.port(), {"adw300/+/state"});

  e2e::Child runner(runner_command(dir.file("plugin.log"), runner_args(broker)));
  read_rounds(runner, kRoundsBefore);
  broker.stop();
  read_rounds(runner, kRoundsDuring);
  broker.start();
  read_rounds(runner, kRoundsAfter);
  runner.send_signal(SIGTERM);
  const e2e::RunResult result = runner.wait();
  ASSERT_EQ(result.status, 0) << result.err;

  const RoundsBySlave printed = printed_rounds(result.out);
  ASSERT_EQ(printed.size(), 2u);
  expect_every_round_once(printed, subscriber);
  EXPECT_NE(result.err.find("connection to " + broker.url() + " lost"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("dropped 0"), std::string::npos) << result.err;
}

TEST(MqttOutage, RoundsPolledBeforeTheBrokerFirstCameUpArriveToo) {
  e2e::TempDir dir;
  MosquittoBroker broker(dir.file(""));
  // The subscriber's durable session, kept by the broker across its restart,
  // collects what is published before the subscriber connects again.
  broker.start();
  { Subscriber session(broker.port(), {"adw300/+/state"}); }
  broker.stop();

  e2e::Child runner(runner_command(dir.file("plugin.log"), runner_args(broker)));
  read_rounds(runner, kRoundsDuring);
  broker.start();
  Subscriber subscriber(broker.port(), {"adw300/+/state"});
  read_rounds(runner, kRoundsAfter);
  runner.send_signal(SIGTERM);
  const e2e::RunResult result = runner.wait();
  ASSERT_EQ(result.status, 0) << result.err;

  expect_every_round_once(printed_rounds(result.out), subscriber);
  EXPECT_NE(result.err.find("cannot connect to broker " + broker.url()), std::string::npos) << result.err;
}

}  // namespace
}  // namespace mqtt_test
