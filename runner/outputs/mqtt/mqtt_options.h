// The runner's MQTT options (--mqtt URL and those that go with it), and the
// parts the ha-forget command shares with them.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "runner/mqtt/memory_outbox.h"
#include "runner/mqtt/mosquitto_client.h"
#include "runner/outputs/mqtt/topics.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace runner::mqtt {

// Where the broker is and how to log in: --mqtt, --mqtt-credentials, --mqtt-ca.
struct BrokerOptions {
  std::string url;  // empty: no MQTT
  std::string credentials_file;
  std::string ca_file;
};

struct MqttOptions {
  BrokerOptions broker;
  std::string client_id;  // empty: adw300-host-<host name>-<prefix>
  int keepalive_s = 60;
  std::string prefix = kDefaultPrefix;
  std::string meter_name = kDefaultMeterName;
  std::size_t queue_bound = kDefaultMemoryOutboxBound;
  double health_s = 60;
  int reconnect_max_s = 30;
  bool discovery = false;  // --ha-discovery [PREFIX]
  std::string discovery_prefix = kDefaultDiscoveryPrefix;
};

// Adds the options to `app`; call the returned function after parsing.
using MqttOptionsDone = void (*)(const CLI::App& app, MqttOptions* options);
MqttOptionsDone add_mqtt_options(CLI::App& app, MqttOptions* options);

// --mqtt, --mqtt-credentials and --mqtt-ca on `app`; returns --mqtt.
CLI::Option* add_broker_options(CLI::App& app, BrokerOptions* options);
// A check for an option that gives a topic prefix: topic_prefix_error's
// reasons, with the prefix.
std::string prefix_check(const std::string& prefix);

// The client's broker, credentials (from the file, else the environment)
// and CA; a credentials file others can read is warned of on `err`. Throws
// RunnerError.
ClientSettings client_settings(const BrokerOptions& options, std::ostream& err);

// This machine's name, for client ids.
std::string host_name();

}  // namespace runner::mqtt
