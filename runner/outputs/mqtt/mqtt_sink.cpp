/*
 * Turns each meter's rounds into MQTT publications through a Publisher. The sink keeps one
 * MeterState per meter, addressed by the meter's index and guarded by one mutex. on_round queues a
 * completed round's state into the memory outbox, or counts it as already in the store's outbox.
 * It then switches the retained availability, sends discovery configs once per meter, publishes
 * alarm states and events and the health message, and logs the publisher's reports. With a store,
 * outbox_message builds the message that the store commits with the round. finish runs once, from
 * the destructor or earlier: it sends each announced meter offline, drains, and logs totals.
 */
#include "runner/outputs/mqtt/mqtt_sink.h"

#include <ostream>

#include "runner/core/clocks.h"
#include "runner/core/log_line.h"
#include "runner/outputs/mqtt/discovery.h"
#include "runner/outputs/mqtt/payloads.h"
#include "runner/polling/alarm_text.h"

namespace runner::mqtt {

namespace {

// How long the end of a run waits for unsent rounds to reach the broker.
constexpr std::chrono::seconds kDrainAtExit{5};

PublisherSettings publisher_settings(const MqttOptions& options, const Topics& topics, std::ostream& err) {
  PublisherSettings settings;
  settings.client = client_settings(options.broker, err);
  // The default id is built from host name and prefix, so runners on one host with different
  // prefixes get different ids.
  settings.client.client_id = options.client_id.empty()
                                  ? topic_level("adw300-host-" + host_name() + "-" + topics.prefix())
                                  : options.client_id;
  settings.client.keepalive_s = options.keepalive_s;
  // The will reports the runner offline on the status topic when the connection ends without a
  // clean disconnect; ha-forget reads this status.
  settings.client.will_topic = topics.status();
  settings.client.will_payload = kOffline;
  settings.client.reconnect_max_s = options.reconnect_max_s;
  settings.broker_text = options.broker.url;
  settings.status_topic = topics.status();
  if (options.discovery) settings.discovery_status_topic = options.discovery_prefix + "/status";
  // health_s is seconds as a double: 0.1 becomes 0.1 * kMsPerS milliseconds, with any fraction of
  // a millisecond cut off.
  settings.health_period =
      std::chrono::milliseconds(static_cast<long long>(options.health_s * kMsPerS));
  return settings;
}

}  // namespace

MqttSink::MqttSink(const MqttOptions& options, const std::vector<MeterIdentity>& meters, const std::string& store_path,
                   SharedStream& err)
    : err_(err), topics_(options.prefix), broker_text_(options.broker.url) {
  if (options.discovery) discovery_prefix_ = options.discovery_prefix;
  // meters_ follows the order of `meters`, so one index addresses both.
  for (std::string& topic : meter_topics(options.meter_name, meters)) meters_.push_back({std::move(topic)});
  Outbox* outbox = nullptr;
  if (store_path.empty()) {
    memory_outbox_ = std::make_unique<MemoryOutbox>(options.queue_bound);
    outbox = memory_outbox_.get();
  } else {
    store_outbox_ = std::make_unique<StoreOutbox>(store_path);
    outbox = store_outbox_.get();
    // A meter's "seq" goes on from the rounds the store holds of it.
    for (const StoredMeter& stored : store_outbox_->meters()) {
      // A stored meter counts only when line, slave and name all match. A meter with any of them
      // changed takes none of the stored rounds for its seq.
      for (std::size_t i = 0; i < meters.size(); ++i) {
        const MeterIdentity& meter = meters[i];
        if (meter.line == stored.line && meter.slave == stored.slave && meter.name == stored.name)
          meters_[i].stored = stored.rounds;
      }
    }
  }
  publisher_ = std::make_unique<Publisher>(publisher_settings(options, topics_, err_), *outbox);
}

MqttSink::~MqttSink() {
  finish();
}

void MqttSink::on_round(const RoundEventPtr& event) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t index = event->meter->index;
  // After finish, rounds are ignored so that nothing is queued behind the last words; an index
  // beyond the meters given at construction is dropped too.
  if (finished_ || index >= meters_.size()) return;
  MeterState& state = meters_[index];
  if (event->completed) {
    completed(*event, state);
  } else {
    abandoned(*event, state);
  }
  alarms(*event, state);
  // Health goes out on every round, completed or abandoned.
  publisher_->set_health(topics_.health(state.topic), health_payload(*event, state.topic, WallClock::now()));
  report();
}

void MqttSink::completed(const RoundEvent& event, MeterState& state) {
  // Without a store, the payload's seq is event.round. With a store, a round without a store_id
  // leaves `stored` as it is, but still counts in rounds_added.
  if (memory_outbox_) {
    memory_outbox_->push(topics_.state(state.topic), state_payload(event, state.topic, event.round));
  } else if (event.store_id) {
    // Its message, with the next seq, is in the store's outbox table from
    // the round's commit on.
    ++state.stored;
  }
  publisher_->rounds_added();
  state.missed = 0;
  // announced is set only here and never cleared, so a meter's discovery configs are sent once per
  // run.
  if (!state.announced) {
    // The meter answers on an open line: now Home Assistant may know it.
    state.announced = true;
    if (!discovery_prefix_.empty())
      publisher_->add_discovery(discovery_configs(discovery_prefix_, topics_, state.topic));
  }
  if (!state.online) {
    state.online = true;
    publisher_->set_retained(topics_.availability(state.topic), kOnline);
  }
}

void MqttSink::abandoned(const RoundEvent& event, MeterState& state) {
  // A skipped meter is polled only now and then: offline until it answers.
  if ((++state.missed >= kMissedRoundsOffline || event.counts.skipped) && state.online) {
    state.online = false;
    publisher_->set_retained(topics_.availability(state.topic), kOffline);
  }
}

void MqttSink::alarms(const RoundEvent& event, MeterState& state) {
  if (event.alarm_states.empty()) return;
  // Alarm configs are built from the alarm list of the first round that carries any alarm states,
  // and alarms_discovered keeps them from being sent again.
  if (!discovery_prefix_.empty() && !state.alarms_discovered) {
    state.alarms_discovered = true;
    publisher_->add_discovery(
        alarm_discovery_configs(discovery_prefix_, topics_, state.topic, event.alarm_states));
  }
  for (const alarms::AlarmState& alarm : event.alarm_states) {
    // Each round republishes every alarm's retained ON/OFF, while events go out only for the
    // changes in this round.
    publisher_->set_retained(topics_.alarm(state.topic, alarm_slot(alarm.alarm, alarm.phase)),
                             alarm.active ? kAlarmOn : kAlarmOff);
  }
  for (const alarms::AlarmChange& change : event.alarm_changes)
    publisher_->add_event(topics_.event(state.topic), alarm_change_json(event.who(), change));
}

std::optional<OutboxMessage> MqttSink::outbox_message(const RoundEvent& event) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t index = event.meter->index;
  if (index >= meters_.size()) return std::nullopt;
  // Counted as stored by on_round once the commit went through, so a round
  // the store failed to take leaves no gap.
  const MeterState& state = meters_[index];
  // For example, with 41 rounds stored this message gets seq 42, and on_round raises `stored` to
  // 42 once the commit gave the round a store_id.
  return OutboxMessage{topics_.state(state.topic), state_payload(event, state.topic, state.stored + 1)};
}

void MqttSink::report() {
  // Both the publisher's reports and the store outbox's error are taken, so each is logged only
  // once.
  for (const std::string& line : publisher_->take_reports()) note(err_, LogLevel::kWarning) << line << std::endl;
  if (store_outbox_) {
    const std::string error = store_outbox_->take_error();
    if (!error.empty()) note(err_, LogLevel::kError) << "MQTT outbox: " << error << std::endl;
  }
}

void MqttSink::finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  // Only meters that said "online": the others left nothing to take back.
  std::vector<Message> last_words;
  for (const MeterState& state : meters_) {
    if (state.announced) last_words.push_back({topics_.availability(state.topic), kOffline});
  }
  // The offline messages are handed over with the drain time, so they go out with the last rounds.
  publisher_->finish(kDrainAtExit, last_words);
  report();
  const PublisherCounts counts = publisher_->counts();
  note(err_) << "mqtt: rounds published " << counts.rounds_published << ", acknowledged "
             << counts.rounds_acknowledged;
  if (memory_outbox_) {
    // With a memory outbox, unsent rounds are lost at exit; a store keeps them for the next run.
    err_ << ", unsent " << memory_outbox_->unsent_count() << ", dropped " << memory_outbox_->dropped()
         << " (memory queue of " << memory_outbox_->bound() << " rounds)";
  } else {
    err_ << ", unsent " << store_outbox_->unsent_count() << " (kept in the store)";
  }
  err_ << "; connections " << counts.connections << std::endl;
}

std::string MqttSink::shortfall() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // With a store, what is unsent waits there for the next run.
  if (!memory_outbox_) return "";
  const std::size_t unsent = memory_outbox_->unsent_count();
  const std::size_t dropped = memory_outbox_->dropped();
  // Example: 2 unsent and 1 dropped give "MQTT: 3 rounds never reached <broker> (2 unsent at exit,
  // 1 dropped from the memory queue)".
  if (unsent + dropped == 0) return "";
  const std::size_t lost = unsent + dropped;
  return "MQTT: " + std::to_string(lost) + (lost == 1 ? " round" : " rounds") + " never reached " + broker_text_ +
         " (" + std::to_string(unsent) + " unsent at exit, " + std::to_string(dropped) +
         " dropped from the memory queue)";
}

std::unique_ptr<MqttSink> make_mqtt_output(const MqttOptions& options, const std::string& store_path,
                                           const OutputContext& context) {
  // No --mqtt URL means no sink.
  if (options.broker.url.empty()) return nullptr;
  return std::make_unique<MqttSink>(options, context.meters, store_path, context.err);
}

}  // namespace runner::mqtt
