#include "runner/outputs/mqtt/mqtt_options.h"

#include <CLI/CLI.hpp>

#include "runner/mqtt/broker_url.h"

namespace runner::mqtt {

namespace {

constexpr char kDiscoveryOption[] = "--ha-discovery";

void options_done(const CLI::App& app, MqttOptions* options) {
  options->discovery = app.get_option(kDiscoveryOption)->count() > 0;
}

}  // namespace

MqttOptionsDone add_mqtt_options(CLI::App& app, MqttOptions* options) {
  auto* url = app.add_option("--mqtt", options->url,
                             "publish every round to this broker: mqtt://host[:port] or mqtts://host[:port]")
                  ->check([](const std::string& arg) {
                    std::string error;
                    return parse_broker_url(arg, &error) ? std::string() : error;
                  });
  app.add_option("--mqtt-credentials", options->credentials_file,
                 "file with the broker's user name (first line) and password (second line); "
                 "else ADW300_MQTT_USERNAME and ADW300_MQTT_PASSWORD")
      ->needs(url);
  app.add_option("--mqtt-ca", options->ca_file, "mqtts: CA certificate file to verify the broker by")->needs(url);
  app.add_option("--mqtt-client-id", options->client_id, "MQTT client id (default: adw300-host-HOST-PREFIX)")
      ->needs(url);
  app.add_option("--mqtt-keepalive", options->keepalive_s, "seconds between keep-alive pings")
      ->check(CLI::Range(5, 65535))
      ->capture_default_str()
      ->needs(url);
  app.add_option("--mqtt-prefix", options->prefix, "first level of every topic")->capture_default_str()->needs(url);
  app.add_option("--mqtt-meter-name", options->meter_name, "a meter's topic level; {slave} is its slave id")
      ->capture_default_str()
      ->needs(url);
  app.add_option("--mqtt-queue", options->queue_bound, "without a store: rounds kept in memory for the broker")
      ->check(CLI::Range(1, 10000000))
      ->capture_default_str()
      ->needs(url);
  app.add_option("--mqtt-health", options->health_s, "seconds between health messages")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str()
      ->needs(url);
  app.add_option("--mqtt-reconnect-max", options->reconnect_max_s, "longest wait between reconnects, seconds")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str()
      ->needs(url);
  app.add_option(kDiscoveryOption, options->discovery_prefix,
                 "publish Home Assistant discovery configs under this prefix")
      ->expected(0, 1)
      ->capture_default_str()
      ->needs(url);
  return options_done;
}

}  // namespace runner::mqtt
