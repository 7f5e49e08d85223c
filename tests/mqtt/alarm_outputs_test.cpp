// One alarm as every output of the gateway tells it: a sag of phase b on the
// simulated meter raises undervoltage b and, once the voltage is back,
// clears it. The console's change lines, the MQTT event topic, the retained
// alarm state with its Home Assistant binary sensor, the store as `events`
// lists it and /metrics must all say the same.
//
// The site file raises and clears at once (raise_s, clear_s 0), so each
// change follows the first round that shows it, whatever the clock. A
// scenario counts requests, 11 to a round: after=33,for=165 sags rounds 4
// to 18.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "mqtt_support.h"
#include "tests/support/mosquitto_broker.h"

#ifdef ADW300_TEST_METRICS
#include <httplib.h>
#endif

namespace mqtt_test {
namespace {

constexpr char kSag[] = "sag:phase=b,pct=20,after=33";
constexpr char kAlarmTopic[] = "adw300/slave1/alarm/undervoltage_b";
constexpr char kEventTopic[] = "adw300/slave1/event";
constexpr char kConfigTopic[] = "homeassistant/binary_sensor/adw300_slave1/alarm_undervoltage_b/config";

bool is_undervoltage_b(const Json::Value& change) {
  return change["alarm"] == "undervoltage" && change["phase"] == "b";
}

// The console's change lines, in order.
std::vector<Json::Value> printed_changes(const std::string& out) {
  std::vector<Json::Value> changes;
  for (const Json::Value& line : json_lines(out)) {
    if (line.isMember("event")) changes.push_back(line);
  }
  return changes;
}

// The payloads of `topic` in order, a repeat of the one before left out
// (QoS 1 may deliver a message twice).
std::vector<std::string> payloads_of(const std::vector<Received>& messages, const std::string& topic) {
  std::vector<std::string> payloads;
  for (const Received& m : messages) {
    if (m.topic == topic && (payloads.empty() || payloads.back() != m.payload)) payloads.push_back(m.payload);
  }
  return payloads;
}

std::vector<Json::Value> events_on(const std::vector<Received>& messages) {
  std::vector<Json::Value> events;
  std::set<std::string> seen;
  for (const Received& m : messages) {
    if (m.topic == kEventTopic && seen.insert(m.payload).second) events.push_back(parse_json(m.payload));
  }
  return events;
}

class AlarmOutputs : public ::testing::Test {
 protected:
  void SetUp() override { broker_.start(); }

  // One simulated meter, slave 1 without a name, its alarms at once.
  std::string site_file() const {
    const std::string path = dir_.file("site.json");
    std::ofstream(path) << R"({"alarms": {"raise_s": 0, "clear_s": 0},
        "lines": [{"simulated": true, "meters": [{"slave": 1}]}]})";
    return path;
  }

  std::vector<std::string> host_args(const std::string& fault, const std::vector<std::string>& more) const {
    std::vector<std::string> args{"--config", site_file(),   "--alarms", "--nominal-voltage",
                                  "230",      "--sim-fault", fault};
    args.insert(args.end(), more.begin(), more.end());
    return runner_command(dir_.file("plugin.log"), args);
  }

  e2e::TempDir dir_;
  MosquittoBroker broker_{dir_.file(""), BrokerConfig{"", "", false}};
};

TEST_F(AlarmOutputs, TheConsoleMqttAndTheStoreTellTheSameRaiseAndClear) {
  Subscriber subscriber(broker_.port(), {"homeassistant/#", "adw300/#"});
  const std::string store = dir_.file("meters.sqlite");
  const e2e::RunResult run =
      e2e::run_program(host_args(std::string(kSag) + ",for=165", {"--rounds", "22", "--interval", "0.05", "--store",
                                                                  store, "--mqtt", broker_.url(), "--ha-discovery"}));
  ASSERT_EQ(run.status, 0) << run.err;

  // The console: raised with round 4, cleared with round 19, each beside the
  // voltage unbalance that a sag of one phase makes too.
  const std::vector<Json::Value> printed = printed_changes(run.out);
  std::vector<std::string> undervoltage;
  for (const Json::Value& change : printed) {
    if (is_undervoltage_b(change)) undervoltage.push_back(change["state"].asString());
  }
  ASSERT_EQ(undervoltage, (std::vector<std::string>{"raised", "cleared"})) << run.out;
  ASSERT_EQ(printed.size(), 4u) << run.out;
  for (const Json::Value& change : printed) {
    EXPECT_EQ(change["event"], "alarm");
    EXPECT_EQ(change["slave"], 1);
  }

  // The event topic: each change line as the console printed it, in order.
  ASSERT_TRUE(subscriber.wait_for([](const std::vector<Received>& m) { return events_on(m).size() >= 4; }));
  EXPECT_EQ(events_on(subscriber.messages()), printed);

  // The alarm's state went ON with the raise and back OFF with the clear.
  ASSERT_TRUE(subscriber.wait_for([](const std::vector<Received>& m) {
    const std::vector<std::string> states = payloads_of(m, kAlarmTopic);
    return !states.empty() && states.back() == "OFF" && std::count(states.begin(), states.end(), "ON") > 0;
  }));
  std::vector<std::string> states = payloads_of(subscriber.messages(), kAlarmTopic);
  if (!states.empty() && states.front() == "OFF") states.erase(states.begin());  // the state before the sag
  EXPECT_EQ(states, (std::vector<std::string>{"ON", "OFF"}));

  // What the broker keeps: the binary sensor reading that topic, and OFF.
  const std::map<std::string, std::string> retained = retained_now(broker_.port(), {"homeassistant/#", "adw300/#"});
  ASSERT_TRUE(retained.count(kAlarmTopic));
  EXPECT_EQ(retained.at(kAlarmTopic), "OFF");
  EXPECT_FALSE(retained.count(kEventTopic)) << "events are not retained";
  ASSERT_TRUE(retained.count(kConfigTopic));
  const Json::Value config = parse_json(retained.at(kConfigTopic));
  EXPECT_EQ(config["device_class"], "problem");
  EXPECT_EQ(config["state_topic"], kAlarmTopic);
  EXPECT_EQ(config["payload_on"], "ON");
  EXPECT_EQ(config["payload_off"], "OFF");
  EXPECT_EQ(config["device"]["identifiers"][0], "adw300_slave1");  // the meter's device, with its sensors

  // The store: `events` lists the same changes.
  const e2e::RunResult listed = e2e::run_program({e2e::kHostPath, "events", "--store", store});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<Json::Value> stored;
  for (const Json::Value& event : json_lines(listed.out)) {
    EXPECT_EQ(event["kind"], "alarm");
    EXPECT_EQ(event["time"], event["detail"]["time"]);
    stored.push_back(event["detail"]);
  }
  EXPECT_EQ(stored, printed);
}

#ifdef ADW300_TEST_METRICS
// The port the host says it serves HTTP on, from its standard error in
// `err_file`; 0 while it has not said so yet.
int http_port(const std::string& err_file) {
  const std::string marker = "listening on http://127.0.0.1:";
  const std::string said = e2e::read_file(err_file);
  const std::size_t at = said.find(marker);
  return at == std::string::npos ? 0 : std::atoi(said.c_str() + at + marker.size());
}

// Waits until `done` holds, polling; false after the guard time.
template <typename Condition>
bool eventually(Condition done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// /metrics while the alarm is raised: the sag holds for good here, so the
// alarm stays raised for as long as the test looks.
TEST_F(AlarmOutputs, MetricsShowTheRaisedAlarmWhileItLasts) {
  const std::string err_file = dir_.file("host.err");
  e2e::Child host(host_args(kSag, {"--interval", "0.3", "--listen", "127.0.0.1:0"}), "", err_file);
  for (;;) {
    const std::string line = host.read_line();
    ASSERT_FALSE(line.empty()) << "the host ended before raising: " << e2e::read_file(err_file);
    if (line.find("\"event\"") != std::string::npos && is_undervoltage_b(parse_json(line))) {
      ASSERT_EQ(parse_json(line)["state"], "raised") << line;
      break;
    }
  }
  ASSERT_TRUE(eventually([&] { return http_port(err_file) != 0; })) << e2e::read_file(err_file);

  httplib::Client client("127.0.0.1", http_port(err_file));
  const std::string raised = R"(alarm="undervoltage",phase="b"} 1)";
  std::string metrics;
  EXPECT_TRUE(eventually([&] {
    const httplib::Result got = client.Get("/metrics");
    metrics = got && got->status == 200 ? got->body : "";
    return metrics.find(raised) != std::string::npos;
  })) << metrics;
  // Phase a holds its voltage: checked, and not raised.
  EXPECT_NE(metrics.find(R"(alarm="undervoltage",phase="a"} 0)"), std::string::npos) << metrics;

  host.send_signal(SIGTERM);
  EXPECT_EQ(host.wait().status, 0) << e2e::read_file(err_file);
}
#endif

}  // namespace
}  // namespace mqtt_test
