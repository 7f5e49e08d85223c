#include "runner/outputs/mqtt/mqtt_sink.h"

#include <unistd.h>

#include <ostream>

#include "runner/core/clocks.h"
#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/mqtt/broker_url.h"
#include "runner/mqtt/credentials.h"
#include "runner/outputs/mqtt/discovery.h"
#include "runner/outputs/mqtt/payloads.h"
#include "runner/polling/alarm_text.h"

namespace runner::mqtt {

namespace {

// How long the end of a run waits for unsent rounds to reach the broker.
constexpr std::chrono::seconds kDrainAtExit{5};

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

std::optional<Credentials> credentials(const MqttOptions& options, std::ostream& err) {
  if (options.credentials_file.empty()) return credentials_from_environment();
  std::string warning;
  Credentials from_file = read_credentials_file(options.credentials_file, &warning);
  if (!warning.empty()) note(err, LogLevel::kWarning) << warning << std::endl;
  return from_file;
}

PublisherSettings publisher_settings(const MqttOptions& options, const Topics& topics, std::ostream& err) {
  PublisherSettings settings;
  std::string error;
  const std::optional<BrokerUrl> broker = parse_broker_url(options.url, &error);
  if (!broker) throw RunnerError("--mqtt " + error);
  settings.client.broker = *broker;
  settings.client.client_id = options.client_id.empty()
                                  ? topic_level("adw300-host-" + host_name() + "-" + topics.prefix())
                                  : options.client_id;
  settings.client.keepalive_s = options.keepalive_s;
  settings.client.credentials = credentials(options, err);
  settings.client.ca_file = options.ca_file;
  settings.client.will_topic = topics.status();
  settings.client.will_payload = kOffline;
  settings.client.reconnect_max_s = options.reconnect_max_s;
  settings.broker_text = options.url;
  settings.status_topic = topics.status();
  if (options.discovery) settings.discovery_status_topic = options.discovery_prefix + "/status";
  settings.health_period =
      std::chrono::milliseconds(static_cast<long long>(options.health_s * kMsPerS));
  return settings;
}

}  // namespace

MqttSink::MqttSink(const MqttOptions& options, const std::vector<MeterIdentity>& meters, const std::string& store_path,
                   SharedStream& err)
    : err_(err), topics_(topic_level(options.prefix)) {
  // Slave ids repeat from line to line: the names of several lines' meters
  // carry the line's.
  std::string name_template = options.meter_name;
  const bool several_lines = !meters.empty() && meters.front().line_named;
  if (several_lines && name_template.find("{line}") == std::string::npos) name_template = "{line}_" + name_template;
  for (const MeterIdentity& meter : meters) {
    meters_.push_back({meter_name(name_template, meter.slave, meter.name, meter.line)});
  }
  Outbox* outbox = nullptr;
  if (store_path.empty()) {
    memory_outbox_ = std::make_unique<MemoryOutbox>(options.queue_bound);
    outbox = memory_outbox_.get();
  } else {
    store_outbox_ = std::make_unique<StoreOutbox>(store_path);
    outbox = store_outbox_.get();
  }
  publisher_ = std::make_unique<Publisher>(publisher_settings(options, topics_, err_), *outbox);
  if (options.discovery) {
    discovery_prefix_ = topic_level(options.discovery_prefix);
    std::vector<DiscoveredMeter> discovered;
    for (std::size_t i = 0; i < meters.size(); ++i) discovered.push_back({meters_[i].topic, meters[i].slave});
    publisher_->set_discovery(discovery_configs(topic_level(options.discovery_prefix), topics_, discovered));
  }
}

MqttSink::~MqttSink() {
  finish();
}

void MqttSink::on_round(const RoundEventPtr& event) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t index = event->meter->index;
  if (finished_ || index >= meters_.size()) return;
  MeterState& state = meters_[index];
  if (event->completed) {
    completed(*event, state);
  } else {
    abandoned(*event, state);
  }
  alarms(*event, state);
  publisher_->set_health(topics_.health(state.topic), health_payload(*event, state.topic, WallClock::now()));
  report();
}

void MqttSink::completed(const RoundEvent& event, MeterState& state) {
  if (memory_outbox_) {
    memory_outbox_->push(topics_.state(state.topic), state_payload(event, state.topic, event.round));
  }
  // With a store the round is in its outbox table from its commit on.
  publisher_->rounds_added();
  state.missed = 0;
  if (!state.online) {
    state.online = true;
    publisher_->set_retained(topics_.availability(state.topic), kOnline);
  }
}

void MqttSink::abandoned(const RoundEvent& /*event*/, MeterState& state) {
  if (++state.missed >= kMissedRoundsOffline && state.online) {
    state.online = false;
    publisher_->set_retained(topics_.availability(state.topic), kOffline);
  }
}

void MqttSink::alarms(const RoundEvent& event, MeterState& state) {
  if (event.alarm_states.empty()) return;
  if (!discovery_prefix_.empty() && !state.alarms_discovered) {
    state.alarms_discovered = true;
    publisher_->add_discovery(
        alarm_discovery_configs(discovery_prefix_, topics_, {state.topic, event.who().slave}, event.alarm_states));
  }
  for (const alarms::AlarmState& alarm : event.alarm_states) {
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
  const std::string& topic = meters_[index].topic;
  return OutboxMessage{topics_.state(topic), state_payload(event, topic, std::nullopt)};
}

void MqttSink::report() {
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
  std::vector<Message> last_words;
  for (const MeterState& state : meters_) last_words.push_back({topics_.availability(state.topic), kOffline});
  publisher_->finish(kDrainAtExit, last_words);
  report();
  const PublisherCounts counts = publisher_->counts();
  note(err_) << "mqtt: rounds published " << counts.rounds_published << ", acknowledged "
             << counts.rounds_acknowledged;
  if (memory_outbox_) {
    err_ << ", unsent " << memory_outbox_->unsent_count() << ", dropped " << memory_outbox_->dropped()
         << " (memory queue of " << memory_outbox_->bound() << " rounds)";
  } else {
    err_ << ", unsent " << store_outbox_->unsent_count() << " (kept in the store)";
  }
  err_ << "; connections " << counts.connections << std::endl;
}

std::unique_ptr<MqttSink> make_mqtt_output(const MqttOptions& options, const std::string& store_path,
                                           const OutputContext& context) {
  if (options.url.empty()) return nullptr;
  return std::make_unique<MqttSink>(options, context.meters, store_path, context.err);
}

}  // namespace runner::mqtt
