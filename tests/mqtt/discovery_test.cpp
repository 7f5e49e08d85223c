// Home Assistant discovery as Home Assistant reads it: every config has the
// keys it needs, a name in plain words, a device class with a unit Home
// Assistant accepts for it, counters as total_increasing (reactive energy
// apart from active energy), unique ids unique and the same on the next
// start; "online" on homeassistant/status brings every config again. A meter
// that never completed a round leaves no device behind.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <map>
#include <set>

#include "mqtt_support.h"
#include "tests/support/mosquitto_broker.h"

namespace mqtt_test {
namespace {

// Home Assistant's sensor device classes that a meter's values fall in,
// with the units it accepts for each ("" for none).
// clang-format off
const std::map<std::string, std::set<std::string>> kAcceptedUnits = {
    {"voltage", {"V", "mV", "kV"}},
    {"current", {"A", "mA"}},
    {"power", {"W", "kW", "MW"}},
    {"apparent_power", {"VA", "kVA"}},
    {"reactive_power", {"var", "kvar"}},
    {"power_factor", {"", "%"}},
    {"frequency", {"Hz", "kHz", "MHz"}},
    {"energy", {"Wh", "kWh", "MWh"}},
    {"reactive_energy", {"varh", "kvarh"}},
    {"temperature", {"°C", "°F", "K"}},
};
// clang-format on
// Counters by unit, with the class that keeps reactive energy out of the
// energy dashboard's grid flows.
const std::map<std::string, std::string> kCounterClasses = {
    {"Wh", "energy"}, {"kWh", "energy"}, {"MWh", "energy"}, {"varh", "reactive_energy"}, {"kvarh", "reactive_energy"}};

// Names as Home Assistant shows them after the device's, by member.
const std::map<std::string, std::string> kSomeNames = {
    {"voltage_a", "Phase A voltage"},
    {"line_voltage_ab", "Line AB voltage"},
    {"di1", "DI 1"},
    {"temperature_n", "Neutral temperature"},
    {"energy_active_import", "Imported active energy"},
    {"energy_reactive_export_c", "Phase C exported reactive energy"},
    {"power_factor_total", "Total power factor"},
};

// The demands of a meter's state with a config each (payloads.h).
constexpr std::size_t kDemandConfigs = 3;

bool is_config(const Received& message) {
  return message.topic.rfind("homeassistant/", 0) == 0 && message.topic.size() > 7 &&
         message.topic.compare(message.topic.size() - 7, 7, "/config") == 0;
}

std::vector<Received> configs_from(const std::vector<Received>& messages, std::size_t first) {
  std::vector<Received> configs;
  for (std::size_t i = first; i < messages.size(); ++i) {
    if (is_config(messages[i])) configs.push_back(messages[i]);
  }
  return configs;
}

std::size_t count_configs(const std::vector<Received>& messages, std::size_t first) {
  return configs_from(messages, first).size();
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { broker_.start(); }

  // A runner of two meters with discovery, until it has printed some rounds.
  std::unique_ptr<e2e::Child> start_runner() {
    auto runner = std::make_unique<e2e::Child>(runner_command(
        dir_.file("plugin.log"),
        {"--mqtt", broker_.url(), "--ha-discovery", "--slave", "1,2", "--interval", "0.05", "--sim-static"}));
    read_rounds(*runner, 2);
    return runner;
  }

  e2e::TempDir dir_;
  MosquittoBroker broker_{dir_.file(""), BrokerConfig{"", "", false}};
};

TEST_F(Discovery, ConfigsAreCompleteAcceptedStableAndRepublishedWhenHomeAssistantComesOnline) {
  Subscriber subscriber(broker_.port(), {"homeassistant/#", "adw300/#"});
  auto runner = start_runner();
  // One state of each meter, to check the templates against.
  ASSERT_TRUE(subscriber.wait_for([](const std::vector<Received>& m) { return received_rounds(m).size() == 2; }));
  // Every value of a state gets a config (not its frame: line, meter, slave,
  // seq, time, the view), and so does each demand a state carries once the
  // meter has one (not the window's length and ends).
  const std::set<std::string> frame = {"line", "meter", "slave", "seq", "time", "view"};
  std::map<std::string, std::size_t> members_of;  // state topic -> configs
  for (const auto& message : subscriber.messages()) {
    if (message.topic.size() <= 6 || message.topic.compare(message.topic.size() - 6, 6, "/state") != 0) continue;
    std::size_t values = 0;
    for (const std::string& name : parse_json(message.payload).getMemberNames())
      values += frame.count(name) == 0 && name.rfind("demand_", 0) != 0 ? 1 : 0;
    members_of[message.topic] = values + kDemandConfigs;
  }
  std::size_t per_run = 0;
  for (const auto& [topic, members] : members_of) per_run += members;
  ASSERT_GT(per_run, 0u);
  ASSERT_TRUE(subscriber.wait_for([&](const std::vector<Received>& m) { return count_configs(m, 0) >= per_run; }));
  const std::vector<Received> seen = subscriber.messages();
  const std::vector<Received> configs = configs_from(seen, 0);

  std::map<std::string, Json::Value> state_of;  // state topic -> a state
  for (const Received& m : seen) {
    if (m.topic.size() > 6 && m.topic.compare(m.topic.size() - 6, 6, "/state") == 0)
      state_of[m.topic] = parse_json(m.payload);
  }

  std::set<std::string> unique_ids;
  std::set<std::string> device_ids;
  std::set<std::string> names;
  for (const Received& message : configs) {
    SCOPED_TRACE(message.topic + " " + message.payload);
    const Json::Value config = parse_json(message.payload);
    for (const char* key : {"name", "unique_id", "state_topic", "value_template", "availability", "device"})
      EXPECT_TRUE(config.isMember(key)) << key;
    for (const char* key : {"identifiers", "name", "model", "manufacturer", "sw_version"})
      EXPECT_TRUE(config["device"].isMember(key)) << key;
    // Every meter here is the built-in simulated one: its device says so.
    EXPECT_EQ(config["device"]["model"].asString(), "simulated meter");
    EXPECT_TRUE(unique_ids.insert(config["unique_id"].asString()).second) << "unique id twice";
    device_ids.insert(config["device"]["identifiers"][0].asString());
    ASSERT_EQ(config["availability"].size(), 2u);
    EXPECT_EQ(config["availability"][0]["topic"].asString(), "adw300/status");
    EXPECT_EQ(config["availability"][1]["topic"].asString(),
              config["state_topic"].asString().substr(0, config["state_topic"].asString().size() - 5) + "availability");
    // The template names a member that the meter's state carries; a
    // demand's and an energy counter's may be left out of a state (no demand
    // yet, a withheld reading), which reads as "" and Home Assistant ignores.
    const std::string templ = config["value_template"].asString();
    const std::string prefix = "{{ value_json.";
    const std::string member = templ.substr(prefix.size(), templ.find_first_of(" |", prefix.size()) - prefix.size());
    const bool may_be_absent = templ.find(" | default('') }}") != std::string::npos;
    ASSERT_TRUE(state_of.count(config["state_topic"].asString()));
    const bool carried = state_of[config["state_topic"].asString()].isMember(member);
    EXPECT_TRUE(carried || (may_be_absent && member.rfind("demand_", 0) == 0)) << member;

    // Plain words, not the member's ASCII name.
    const std::string name = config["name"].asString();
    EXPECT_EQ(name.find('_'), std::string::npos) << name;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name.at(0)))) << name;
    if (kSomeNames.count(member)) {
      EXPECT_EQ(name, kSomeNames.at(member));
    }
    names.insert(name);

    const std::string unit = config.get("unit_of_measurement", "").asString();
    if (config.isMember("device_class")) {
      const std::string device_class = config["device_class"].asString();
      ASSERT_TRUE(kAcceptedUnits.count(device_class)) << device_class;
      EXPECT_TRUE(kAcceptedUnits.at(device_class).count(unit)) << device_class << " in " << unit;
    }
    if (kCounterClasses.count(unit)) {
      EXPECT_TRUE(may_be_absent) << templ;
      EXPECT_EQ(config["state_class"].asString(), "total_increasing");
      EXPECT_EQ(config["device_class"].asString(), kCounterClasses.at(unit));
    } else if (config.isMember("device_class") && message.topic.rfind("homeassistant/sensor/", 0) == 0) {
      EXPECT_EQ(config["state_class"].asString(), "measurement");
    }
  }
  EXPECT_EQ(device_ids.size(), 2u);
  EXPECT_EQ(unique_ids.size(), configs.size());
  EXPECT_EQ(names.size(), per_run / 2) << "two entities of a meter named alike";
  EXPECT_EQ(configs.size(), per_run);

  // Home Assistant restarts: every config comes again.
  const std::size_t before = seen.size();
  subscriber.publish("homeassistant/status", "online");
  EXPECT_TRUE(subscriber.wait_for([&](const std::vector<Received>& m) { return count_configs(m, before) >= per_run; }));

  runner->send_signal(SIGTERM);
  ASSERT_EQ(runner->wait().status, 0);

  // The next start: the same unique ids.
  const std::size_t second_start = subscriber.messages().size();
  runner = start_runner();
  ASSERT_TRUE(
      subscriber.wait_for([&](const std::vector<Received>& m) { return count_configs(m, second_start) >= per_run; }));
  std::set<std::string> again;
  for (const Received& message : configs_from(subscriber.messages(), second_start))
    again.insert(parse_json(message.payload)["unique_id"].asString());
  EXPECT_EQ(again, unique_ids);
}

// The configs and the retained states the broker keeps of `meter` (a topic
// level of the default prefix).
std::map<std::string, std::string> left_of(const std::map<std::string, std::string>& retained,
                                           const std::string& meter) {
  std::map<std::string, std::string> left;
  for (const auto& [topic, payload] : retained) {
    if (topic.find("/adw300_" + meter + "/") != std::string::npos || topic.rfind("adw300/" + meter + "/", 0) == 0)
      left[topic] = payload;
  }
  return left;
}

TEST_F(Discovery, AMeterThatNeverCompletedARoundLeavesNoDeviceBehind) {
  // A port that does not open: refused before any meter, status 2.
  const e2e::RunResult closed = e2e::run_program(
      runner_command(dir_.file("plugin.log"), {"--port", dir_.file("no-such-port"), "--slave", "7", "--mqtt",
                                               broker_.url(), "--ha-discovery", "--rounds", "3"}));
  EXPECT_EQ(closed.status, 2) << closed.err;
  std::map<std::string, std::string> retained = retained_now(broker_.port(), {"homeassistant/#", "adw300/#"});
  EXPECT_TRUE(starting_with(retained, "homeassistant/").empty());
  EXPECT_TRUE(left_of(retained, "slave7").empty());

  // An open line where slave 7 never answers: slave 1's device is there
  // (offline now), slave 7 has none.
  const e2e::RunResult silent = e2e::run_program(runner_command(
      dir_.file("plugin.log"), {"--slave", "1,7", "--sim-fault", "timeout:slave=7", "--timeout-ms", "100", "--mqtt",
                                broker_.url(), "--ha-discovery", "--interval", "0.05", "--rounds", "3"}));
  EXPECT_EQ(silent.status, 1) << silent.err;
  EXPECT_NE(silent.err.find("slave 7: no round completed"), std::string::npos) << silent.err;
  retained = retained_now(broker_.port(), {"homeassistant/#", "adw300/#"});
  EXPECT_TRUE(left_of(retained, "slave7").empty());
  const std::map<std::string, std::string> slave1 = left_of(retained, "slave1");
  ASSERT_TRUE(slave1.count("adw300/slave1/availability"));
  EXPECT_EQ(slave1.at("adw300/slave1/availability"), "offline");
  EXPECT_EQ(slave1.size(), starting_with(retained, "homeassistant/").size() + 1);
  EXPECT_GT(slave1.size(), 1u);
}

}  // namespace
}  // namespace mqtt_test
