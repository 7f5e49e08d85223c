// The runner's MQTT options (--mqtt URL and those that go with it).
#pragma once

#include <cstddef>
#include <string>

#include "runner/mqtt/memory_outbox.h"
#include "runner/outputs/mqtt/topics.h"

namespace CLI {
class App;
}

namespace runner::mqtt {

struct MqttOptions {
  std::string url;  // empty: no MQTT
  std::string credentials_file;
  std::string ca_file;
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

}  // namespace runner::mqtt
