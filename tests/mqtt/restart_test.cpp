// The store as the outbox: the broker goes away, the runner is killed while
// it is away and started again on the same store; when the broker is back,
// every stored round reaches the subscriber, once after QoS 1 repeats are
// set aside and in order per meter, and nothing is left unsent. "seq" counts
// each meter's stored rounds, 1, 2, 3 ... across the restart: no gap.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/mosquitto_broker.h"
#include "mqtt_support.h"
#include "runner/store/store.h"

namespace mqtt_test {
namespace {

// Per slave, the seqs its stored rounds go out with: 1 to their number.
RoundsBySlave stored_seqs(const std::string& path) {
  RoundsBySlave rounds;
  runner::Store store(path, runner::Store::Access::kRead);
  store.for_each({}, [&](const runner::StoredRound& round) {
    rounds[round.slave].push_back(static_cast<long long>(rounds[round.slave].size()) + 1);
    return true;
  });
  return rounds;
}

TEST(MqttStoreOutbox, ARunnerKilledDuringAnOutageLeavesNothingUnsentAndNoGapInSeqAfterItsRestart) {
  e2e::TempDir dir;
  MosquittoBroker broker(dir.file(""));
  broker.start();
  Subscriber subscriber(broker.port(), {"adw300/+/state"});
  const std::string store = dir.file("meters.db");
  const std::vector<std::string> args{"--mqtt", broker.url(), "--store", store, "--slave", "1,2", "--interval", "0.05",
                                      "--mqtt-reconnect-max", "1"};

  {
    e2e::Child runner(runner_command(dir.file("plugin.log"), args));
    read_rounds(runner, 6);
    broker.stop();
    read_rounds(runner, 20);
    runner.send_signal(SIGKILL);
    runner.wait();
  }
  e2e::Child runner(runner_command(dir.file("plugin.log"), args));
  read_rounds(runner, 10);
  broker.start();
  read_rounds(runner, 10);
  runner.send_signal(SIGTERM);
  const e2e::RunResult result = runner.wait();
  ASSERT_EQ(result.status, 0) << result.err;

  const RoundsBySlave stored = stored_seqs(store);
  ASSERT_EQ(stored.size(), 2u);
  subscriber.wait_for([&](const std::vector<Received>& m) { return without_repeats(received_rounds(m)) == stored; });
  EXPECT_EQ(without_repeats(received_rounds(subscriber.messages())), stored);
  EXPECT_NE(result.err.find("unsent 0 (kept in the store)"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace mqtt_test
