// The MQTT output: turns each round into a message for the outbox, keeps each
// meter's availability, health and alarms, and hands everything to the Publisher,
// which alone talks to the broker. on_round runs on a polling thread (one
// per line, so they take turns) or, with a store, on the store's writer
// after the round's commit; it never waits on the network.
//
// Without a store the outbox is in memory (the publisher's own bound). With
// one, the round's message goes into the store in the round's transaction
// (outbox_message, asked by the store) and the store's table is the outbox:
// nothing is published that is not stored, nothing stored is lost.
#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runner/core/line_stream.h"
#include "runner/core/meter_identity.h"
#include "runner/mqtt/memory_outbox.h"
#include "runner/mqtt/publisher.h"
#include "runner/outputs/mqtt/mqtt_options.h"
#include "runner/outputs/mqtt/store_outbox.h"
#include "runner/outputs/mqtt/topics.h"
#include "runner/polling/output_context.h"
#include "runner/polling/sink.h"
#include "runner/store/outbox_source.h"

namespace runner::mqtt {

// A meter is offline once it has missed this many intervals in a row.
constexpr int kMissedRoundsOffline = 3;

class MqttSink : public Sink, public OutboxSource {
 public:
  // Reads the credentials and starts the publisher; throws RunnerError.
  // `meters` in index order. With a store (`store_path`), its outbox table is
  // the outbox.
  MqttSink(const MqttOptions& options, const std::vector<MeterIdentity>& meters, const std::string& store_path,
           SharedStream& err);
  ~MqttSink() override;
  MqttSink(const MqttSink&) = delete;
  MqttSink& operator=(const MqttSink&) = delete;

  void on_round(const RoundEventPtr& event) override;
  // At the end of the run: the unsent rounds get a few seconds, each meter
  // and the runner go "offline", and a line of counts goes to `err`.
  void finish() override;

  // With a store: the round's message, stored in the round's transaction.
  // Its "seq" is the meter's rounds in the store with it, so it goes on
  // across restarts.
  std::optional<OutboxMessage> outbox_message(const RoundEvent& event) override;

  // After finish(), without a store: the rounds the broker never
  // acknowledged (unsent at exit or dropped from the memory queue), as a
  // reason for exit status 1; "" when every round got there. With a store
  // the unsent wait there for the next run: "".
  std::string shortfall();

  const Topics& topics() const { return topics_; }
  // The meters' topic levels, by index.
  const std::string& topic_of(std::size_t index) const { return meters_.at(index).topic; }

 private:
  struct MeterState {
    std::string topic;  // its topic level
    int missed = 0;
    bool online = false;
    bool announced = false;  // a round completed: availability and discovery published
    int64_t stored = 0;      // with a store: the meter's rounds there
    bool alarms_discovered = false;
  };
  void completed(const RoundEvent& event, MeterState& state);
  void abandoned(const RoundEvent& event, MeterState& state);
  // Each alarm's retained state, an event per change, and with discovery
  // the meter's binary sensors once its first round names its alarms.
  void alarms(const RoundEvent& event, MeterState& state);
  void report();

  std::mutex mutex_;  // the lines' threads take turns
  LineStream err_;
  Topics topics_;
  std::string broker_text_;
  std::string discovery_prefix_;  // empty: no discovery
  std::vector<MeterState> meters_;
  std::unique_ptr<MemoryOutbox> memory_outbox_;  // without a store
  std::unique_ptr<StoreOutbox> store_outbox_;    // with one
  std::unique_ptr<Publisher> publisher_;
  bool finished_ = false;
};

// Null without --mqtt.
std::unique_ptr<MqttSink> make_mqtt_output(const MqttOptions& options, const std::string& store_path,
                                           const OutputContext& context);

}  // namespace runner::mqtt
