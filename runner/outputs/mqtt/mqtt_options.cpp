/*
 * Registers the MQTT command-line options with CLI11 and turns the broker options into
 * ClientSettings. add_broker_options is shared with ha-forget and returns --mqtt, so that every
 * other option can depend on it through needs(). add_mqtt_options returns options_done, which must
 * be called after parsing, because only the option's count shows whether --ha-discovery was given.
 * client_settings parses the URL again and gathers the credentials and CA file for the client.
 */
#include "runner/outputs/mqtt/mqtt_options.h"

#include <unistd.h>

#include <ostream>

#include <CLI/CLI.hpp>

#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/mqtt/broker_url.h"
#include "runner/mqtt/credentials.h"

namespace runner::mqtt {

namespace {

constexpr char kDiscoveryOption[] = "--ha-discovery";

void options_done(const CLI::App& app, MqttOptions* options) {
  // --ha-discovery takes zero or one value and has a default, so the prefix string cannot show
  // whether it was given; the count can, whether or not it came with a prefix.
  options->discovery = app.get_option(kDiscoveryOption)->count() > 0;
}

std::optional<Credentials> credentials(const BrokerOptions& options, std::ostream& err) {
  // Without a file, the environment is the only source, and its optional result may hold no
  // credentials. A file's warning is logged, and the file's credentials are still used.
  if (options.credentials_file.empty()) return credentials_from_environment();
  std::string warning;
  Credentials from_file = read_credentials_file(options.credentials_file, &warning);
  if (!warning.empty()) note(err, LogLevel::kWarning) << warning << std::endl;
  return from_file;
}

}  // namespace

std::string prefix_check(const std::string& prefix) {
  const std::string why = topic_prefix_error(prefix);
  // An empty reason passes the CLI11 check. Otherwise the prefix is quoted in front, so "a b"
  // gives "'a b' " followed by the reason.
  return why.empty() ? why : "'" + prefix + "' " + why;
}

CLI::Option* add_broker_options(CLI::App& app, BrokerOptions* options) {
  auto* url = app.add_option("--mqtt", options->url, "the broker: mqtt://host[:port] or mqtts://host[:port]")
                  ->check([](const std::string& arg) {
                    std::string error;
                    return parse_broker_url(arg, &error) ? std::string() : error;
                  });
  app.add_option("--mqtt-credentials", options->credentials_file,
                 "file with the broker's user name (first line) and password (second line); "
                 "else ADW300_MQTT_USERNAME and ADW300_MQTT_PASSWORD")
      ->needs(url);
  app.add_option("--mqtt-ca", options->ca_file, "mqtts: CA certificate file to verify the broker by")->needs(url);
  return url;
}

MqttOptionsDone add_mqtt_options(CLI::App& app, MqttOptions* options) {
  auto* url = add_broker_options(app, &options->broker);
  // This is the same option ha-forget adds, with the runner's description.
  url->description("publish every round to this broker: mqtt://host[:port] or mqtts://host[:port]");
  app.add_option("--mqtt-client-id", options->client_id, "MQTT client id (default: adw300-host-HOST-PREFIX)")
      ->needs(url);
  app.add_option("--mqtt-keepalive", options->keepalive_s, "seconds between keep-alive pings")
      ->check(CLI::Range(5, 65535))
      ->capture_default_str()
      ->needs(url);
  app.add_option("--mqtt-prefix", options->prefix, "the topics' first levels (e.g. site1/energy)")
      ->check(prefix_check)
      ->capture_default_str()
      ->needs(url);
  app.add_option("--mqtt-meter-name", options->meter_name,
                 "a meter's topic level; {slave} is its slave id, {line} its line's name")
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
      ->check(prefix_check)
      ->capture_default_str()
      ->needs(url);
  return options_done;
}

ClientSettings client_settings(const BrokerOptions& options, std::ostream& err) {
  ClientSettings settings;
  std::string error;
  const std::optional<BrokerUrl> broker = parse_broker_url(options.url, &error);
  // The option's name goes in front so that the message reads as a command-line error.
  if (!broker) throw RunnerError("--mqtt " + error);
  settings.broker = *broker;
  settings.credentials = credentials(options, err);
  settings.ca_file = options.ca_file;
  return settings;
}

std::string host_name() {
  // The buffer is zeroed and one byte short, so the name stays NUL-terminated even if gethostname
  // truncates it. On failure, "host" still gives a usable client id.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

}  // namespace runner::mqtt
