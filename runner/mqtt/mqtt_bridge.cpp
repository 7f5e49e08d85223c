/*
 * Links meter polling to an MQTT Publisher. It builds the publisher's settings from the options
 * and picks an in-memory or store-backed outbox. It then turns each meter's completed or abandoned
 * rounds into state messages, retained availability and health updates. Meter events lock mutex_
 * and find the meter by line and slave address. After each round, collected reports go to the
 * error stream. finish runs once: it publishes offline for every meter, drains and prints totals.
 */
#include "runner/mqtt/mqtt_bridge.h"

#include <unistd.h>

#include <ostream>

#include "runner/meter.h"
#include "runner/mqtt/broker_url.h"
#include "runner/mqtt/credentials.h"
#include "runner/mqtt/discovery.h"
#include "runner/mqtt/payloads.h"
#include "runner/runner_error.h"

namespace runner::mqtt {

namespace {

// How long the end of a run waits for unsent rounds to reach the broker.
constexpr std::chrono::seconds kDrainAtExit{5};

std::string host_name() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back from gethostname, so the name stays terminated
  // even when cut short. A failure gives "host".
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

std::optional<Credentials> credentials(const MqttOptions& options, std::ostream& err) {
  // A named credentials file wins over the environment, and its permission warning goes to `err`.
  if (options.credentials_file.empty()) return credentials_from_environment();
  std::string warning;
  Credentials from_file = read_credentials_file(options.credentials_file, &warning);
  if (!warning.empty()) err << "adw300-host: " << warning << std::endl;
  return from_file;
}

PublisherSettings publisher_settings(const MqttOptions& options, const Topics& topics, std::ostream& err) {
  PublisherSettings settings;
  std::string error;
  const std::optional<BrokerUrl> broker = parse_broker_url(options.url, &error);
  if (!broker) throw RunnerError("--mqtt " + error);
  settings.client.broker = *broker;
  // An empty client id is built from the host name and the topic prefix.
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
  // Seconds become milliseconds, truncated: 2.5 s gives 2500 ms and 0.0004 s gives 0.
  settings.health_period =
      std::chrono::milliseconds(static_cast<long long>(options.health_s * 1000.0));
  return settings;
}

}  // namespace

MqttBridge::MqttBridge(const MqttOptions& options, std::vector<MeterIdentity> meters, const std::string& store_path,
                       std::ostream& err)
    : err_(err), topics_(topic_level(options.prefix)) {
  for (MeterIdentity& identity : meters) meters_.push_back({std::move(identity)});
  Outbox* outbox = nullptr;
  // Without a store path, round_completed pushes rounds into memory itself. With a store, it
  // pushes nothing, and messages come from outbox_message instead.
  if (store_path.empty()) {
    memory_outbox_ = std::make_unique<MemoryOutbox>(options.queue_bound);
    outbox = memory_outbox_.get();
  } else {
    store_outbox_ = std::make_unique<StoreOutbox>(store_path);
    outbox = store_outbox_.get();
  }
  publisher_ = std::make_unique<Publisher>(publisher_settings(options, topics_, err), *outbox);
  // Discovery covers only the meters passed in here, not meters that state_of adds later.
  if (options.discovery) {
    std::vector<DiscoveredMeter> discovered;
    for (const MeterState& state : meters_) discovered.push_back({state.identity.name, state.identity.slave});
    publisher_->set_discovery(discovery_configs(topic_level(options.discovery_prefix), topics_, discovered));
  }
}

MqttBridge::~MqttBridge() {
  finish();
}

MqttBridge::MeterState& MqttBridge::state_of(const Meter& meter) {
  for (MeterState& state : meters_) {
    if (state.identity.slave == meter.slave() && state.identity.line == meter.line()) return state;
  }
  // An unknown meter is added under the default name for its slave address. Callers hold mutex_.
  meters_.push_back({{meter.line(), meter.slave(), meter_name(kDefaultMeterName, meter.slave())}});
  return meters_.back();
}

void MqttBridge::round_completed(const Meter& meter, int round, const std::string& view) {
  const std::lock_guard<std::mutex> lock(mutex_);
  MeterState& state = state_of(meter);
  if (memory_outbox_) {
    const RoundFacts facts{state.identity.name, meter.line(), meter.slave(), round, std::chrono::system_clock::now()};
    memory_outbox_->push(topics_.state(state.identity.name), state_payload(facts, view));
    publisher_->rounds_added();
  }
  state.missed = 0;
  // Availability is published only on a change: the first completed round after start or after
  // going offline.
  if (!state.online) {
    state.online = true;
    publisher_->set_retained(topics_.availability(state.identity.name), kOnline);
  }
  after_round(meter, state);
}

OutboxMessage MqttBridge::outbox_message(const Meter& meter, const std::string& view) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const MeterState& state = state_of(meter);
  // Same payload as round_completed, but with no round number, for the store-backed outbox.
  const RoundFacts facts{state.identity.name, meter.line(), meter.slave(), std::nullopt, std::chrono::system_clock::now()};
  return {topics_.state(state.identity.name), state_payload(facts, view)};
}

void MqttBridge::round_committed() {
  publisher_->rounds_added();
}

void MqttBridge::round_abandoned(const Meter& meter, int /*round*/) {
  const std::lock_guard<std::mutex> lock(mutex_);
  MeterState& state = state_of(meter);
  // missed counts consecutive abandoned rounds and is reset by any completed one. Offline is sent
  // once, when the count reaches kMissedRoundsOffline while online, so a meter never seen online
  // publishes nothing.
  if (++state.missed >= kMissedRoundsOffline && state.online) {
    state.online = false;
    publisher_->set_retained(topics_.availability(state.identity.name), kOffline);
  }
  after_round(meter, state);
}

void MqttBridge::after_round(const Meter& meter, MeterState& state) {
  publisher_->set_health(topics_.health(state.identity.name),
                         health_payload(state.identity.name, meter, std::chrono::system_clock::now()));
  report();
}

void MqttBridge::report() {
  for (const std::string& line : publisher_->take_reports()) err_ << "adw300-host: " << line << std::endl;
  if (store_outbox_) {
    const std::string error = store_outbox_->take_error();
    if (!error.empty()) err_ << "adw300-host: MQTT outbox: " << error << std::endl;
  }
}

void MqttBridge::finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // finished_ makes finish idempotent, so an explicit call followed by the destructor publishes
  // and reports only once.
  if (finished_) return;
  finished_ = true;
  std::vector<Message> last_words;
  // Each known meter's availability is handed to the publisher as offline, along with the drain of
  // unsent rounds.
  for (const MeterState& state : meters_) last_words.push_back({topics_.availability(state.identity.name), kOffline});
  publisher_->finish(kDrainAtExit, last_words);
  report();
  const PublisherCounts counts = publisher_->counts();
  err_ << "adw300-host: mqtt: rounds published " << counts.rounds_published << ", acknowledged "
       << counts.rounds_acknowledged;
  if (memory_outbox_) {
    err_ << ", unsent " << memory_outbox_->unsent_count() << ", dropped " << memory_outbox_->dropped()
         << " (memory queue of " << memory_outbox_->bound() << " rounds)";
  } else {
    err_ << ", unsent " << store_outbox_->unsent_count() << " (kept in the store)";
  }
  err_ << "; connections " << counts.connections << std::endl;
}

}  // namespace runner::mqtt
