// What the MQTT options refuse before anything is published, each with its
// reason and status 2: topic prefixes that a broker would not take as a
// topic's first levels, and meter names that would give two meters one
// topic. (What they accept, and the topics they give: outbox_url_test's
// Topics test.)
#include <gtest/gtest.h>

#include <fstream>

#include "mqtt_support.h"

namespace mqtt_test {
namespace {

// Nothing listens there; a refusal comes before any connection.
constexpr char kBroker[] = "mqtt://127.0.0.1:1";

// One command line for the runner and a piece of the error text it must produce. The message is
// matched as a substring, so a shorter entry such as "has an empty level" checks only the start of
// the reason.
struct Refusal {
  std::vector<std::string> args;
  const char* message;
};

TEST(MqttRefusals, BadPrefixesAndMeterNamesThatShareATopicAreRefusedWithTheirReason) {
  e2e::TempDir dir;
  // The line's port is a file that is never created. The two meter names differ only by a space
  // and a '/', and the last case expects both to map to the one level 'Main_incomer', even with
  // {slave} in the name pattern.
  const std::string site = dir.file("site.json");
  std::ofstream(site)
      << R"({"lines": [{"name": "panel", "port": ")" << dir.file("no-such-port")
      << R"(", "meters": [{"slave": 1, "name": "Main incomer"}, {"slave": 2, "name": "Main/incomer"}]}]})";
  // The '\xff' case matches only the reason and not the echoed prefix. The three cases after the
  // prefix and discovery checks cover meter names that collide: one fixed name for two slaves,
  // '{line}' with two slaves on one line, and two config names that reduce to the same level.
  const Refusal refusals[] = {
      {{"--mqtt", kBroker, "--mqtt-prefix", ""}, "--mqtt-prefix: '' is empty"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "site1//energy"},
       "--mqtt-prefix: 'site1//energy' has an empty level (a '/' at either end or two in a row)"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "/site1"}, "--mqtt-prefix: '/site1' has an empty level"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "site1/"}, "--mqtt-prefix: 'site1/' has an empty level"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "site1/+/energy"},
       "--mqtt-prefix: 'site1/+/energy' holds a wildcard ('+' or '#'), which only a subscription may"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "site1/#"}, "--mqtt-prefix: 'site1/#' holds a wildcard"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "energy#1"}, "--mqtt-prefix: 'energy#1' holds a wildcard"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "$SYS/energy"},
       "--mqtt-prefix: '$SYS/energy' starts with '$', which brokers keep for their own topics"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "site\t1"},
       "--mqtt-prefix: 'site\t1' is not UTF-8 text without control characters"},
      {{"--mqtt", kBroker, "--mqtt-prefix", "site\xff"}, "is not UTF-8 text without control characters"},
      {{"--mqtt", kBroker, "--ha-discovery", "home/+/assistant"},
       "--ha-discovery: 'home/+/assistant' holds a wildcard"},
      {{"--mqtt", kBroker, "--ha-discovery", "$homeassistant"}, "--ha-discovery: '$homeassistant' starts with '$'"},
      {{"ha-forget", "--mqtt", kBroker, "--mqtt-prefix", "site1//energy"},
       "--mqtt-prefix: 'site1//energy' has an empty level"},
      {{"ha-forget", "--mqtt", kBroker, "--ha-discovery", "#"}, "--ha-discovery: '#' holds a wildcard"},
      // Two meters, one name.
      {{"--mqtt", kBroker, "--slave", "1,2", "--mqtt-meter-name", "meter"},
       "MQTT: slave 1 and slave 2 would share the topic level 'meter' (--mqtt-meter-name 'meter'); put {slave} in "
       "--mqtt-meter-name"},
      {{"--mqtt", kBroker, "--sim-lines", "2", "--slave", "1,2", "--mqtt-meter-name", "{line}"},
       "MQTT: line line1, slave 1 and line line1, slave 2 would share the topic level 'line1' (--mqtt-meter-name "
       "'{line}'); put {slave} in --mqtt-meter-name"},
      {{"--mqtt", kBroker, "--mqtt-meter-name", "m{slave}x", "--config", site},
       "MQTT: slave 1 (Main incomer) and slave 2 (Main/incomer) would share the topic level 'Main_incomer'"},
  };
  // Every case must be refused with status 2, with its own reason on standard error, and with
  // nothing on standard output.
  for (const Refusal& refusal : refusals) {
    std::string line;
    // The joined arguments become the trace, so a failing case names its command line; the
    // trailing space is harmless.
    for (const std::string& arg : refusal.args) line += arg + " ";
    SCOPED_TRACE(line);
    const e2e::RunResult result = e2e::run_runner(refusal.args);
    // On failure, the runner's standard error is printed, so the actual reason shows beside the
    // expected one.
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace mqtt_test
