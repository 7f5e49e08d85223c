// The polling loop's side of MQTT: turns each round into a message for the
// outbox, keeps each meter's availability and health, and hands everything
// to the Publisher, which alone talks to the broker. Every call here is on
// a polling thread (one per line, so they take turns) and returns without
// waiting on the network.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/mqtt/memory_outbox.h"
#include "runner/mqtt/mqtt_options.h"
#include "runner/mqtt/publisher.h"
#include "runner/mqtt/store_outbox.h"
#include "runner/mqtt/topics.h"
#include "runner/poll_loop.h"

namespace runner::mqtt {

// A meter is offline once it has missed this many intervals in a row.
constexpr int kMissedRoundsOffline = 3;

struct MeterIdentity {
  std::string line;
  int slave = 0;
  std::string name;  // its topic level
};

class MqttBridge : public RoundListener {
 public:
  // Reads the credentials and starts the publisher; throws RunnerError.
  // With a store (`store_path`), its outbox table is the outbox and rounds
  // come through outbox_message() and round_committed(); without, an
  // outbox in memory that round_completed() fills.
  MqttBridge(const MqttOptions& options, std::vector<MeterIdentity> meters, const std::string& store_path,
             std::ostream& err);
  ~MqttBridge() override;
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  void round_completed(const Meter& meter, int round, const std::string& view) override;
  void round_abandoned(const Meter& meter, int round) override;

  // With a store: the round's message, stored in the round's transaction;
  // and, from the store's writer thread, word that it is committed.
  OutboxMessage outbox_message(const Meter& meter, const std::string& view);
  void round_committed();
  // At the end of the run: the unsent rounds get a few seconds, each meter
  // and the runner go "offline", and a line of counts goes to `err`.
  void finish();

  const Topics& topics() const { return topics_; }

 private:
  struct MeterState {
    MeterIdentity identity;
    int missed = 0;
    bool online = false;
  };
  MeterState& state_of(const Meter& meter);
  void after_round(const Meter& meter, MeterState& state);
  void report();

  std::mutex mutex_;  // the lines' threads take turns
  std::ostream& err_;
  Topics topics_;
  std::vector<MeterState> meters_;
  std::unique_ptr<MemoryOutbox> memory_outbox_;  // without a store
  std::unique_ptr<StoreOutbox> store_outbox_;    // with one
  std::unique_ptr<Publisher> publisher_;
  bool finished_ = false;
};

}  // namespace runner::mqtt
