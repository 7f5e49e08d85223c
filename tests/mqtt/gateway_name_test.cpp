// Each gateway's own MQTT identity, for many gateways on one broker: the
// client id and the topics' root come from the site file's "gateway" when it
// names one, else the client id from the machine id under the usual root;
// an explicit --mqtt-prefix or --mqtt-client-id wins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mqtt_support.h"
#include "tests/support/mosquitto_broker.h"

namespace mqtt_test {
namespace {

std::string site_file(const e2e::TempDir& dir, const std::string& gateway) {
  const std::string path = dir.file("site-" + (gateway.empty() ? std::string("unnamed") : gateway) + ".json");
  std::ofstream(path) << "{" << (gateway.empty() ? "" : "\"gateway\": \"" + gateway + "\", ")
                      << R"("lines": [{"name": "panel", "simulated": true,
                                        "meters": [{"slave": 1, "name": "incomer"}]}]})";
  return path;
}

// What names this machine when no site file names the gateway: systemd's
// machine id, else the host name.
std::string machine() {
  std::string id;
  std::getline(std::ifstream("/etc/machine-id"), id);
  if (!id.empty()) return id;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// mosquitto's notice of a client's connection: "... as <id> (p2, c1, k60)".
bool connected_as(const std::string& log, const std::string& client_id) {
  return log.find(" as " + client_id + " (") != std::string::npos;
}

TEST(GatewayName, NamesTheClientAndTheTopicRootUnlessTheCommandLineDoes) {
  struct Case {
    const char* what;
    std::string gateway;  // the site file's; empty: none
    std::vector<std::string> args;
    std::string root;
    std::string client_id;
  };
  const Case cases[] = {
      {"a named gateway", "north", {}, "adw300/north", "adw300-host-north-adw300_north"},
      {"--mqtt-prefix", "north", {"--mqtt-prefix", "site1/energy"}, "site1/energy", "adw300-host-north-site1_energy"},
      {"--mqtt-client-id", "north", {"--mqtt-client-id", "panel-7"}, "adw300/north", "panel-7"},
      {"an unnamed gateway", "", {}, "adw300", "adw300-host-" + machine() + "-adw300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    MosquittoBroker broker(dir.file(""));
    broker.start();
    std::vector<std::string> args{
        "--config", site_file(dir, c.gateway), "--mqtt", broker.url(), "--rounds", "1", "--interval", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::RunResult run = e2e::run_runner(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(connected_as(broker.log(), c.client_id)) << broker.log();
    const std::map<std::string, std::string> retained = retained_now(broker.port(), {"#"});
    EXPECT_EQ(retained.count(c.root + "/status"), 1u);
    EXPECT_EQ(retained.count(c.root + "/incomer/availability"), 1u);
    EXPECT_EQ(starting_with(retained, c.root + "/").size(), retained.size()) << "a topic outside " << c.root;
  }
}

// Two gateways on one broker at once, each with the same meter name: each
// keeps its session (none is taken over) and publishes every round under its
// own root.
TEST(GatewayName, TwoNamedGatewaysShareABrokerWithoutTakingEachOthersSession) {
  constexpr int kRounds = 5;
  e2e::TempDir dir;
  MosquittoBroker broker(dir.file(""));
  broker.start();
  Subscriber subscriber(broker.port(), {"adw300/+/incomer/state"});
  std::vector<std::unique_ptr<e2e::Child>> gateways;
  for (const std::string name : {"north", "south"}) {
    gateways.push_back(std::make_unique<e2e::Child>(
        runner_command(dir.file(name + ".log"), {"--config", site_file(dir, name), "--mqtt", broker.url(), "--rounds",
                                                 std::to_string(kRounds), "--interval", "0.2"})));
  }
  for (auto& gateway : gateways) {
    const e2e::RunResult run = gateway->wait();
    EXPECT_EQ(run.status, 0) << run.err;
  }

  using Seen = std::map<std::string, std::set<long long>>;  // topic -> seq
  Seen expected;
  for (const char* name : {"north", "south"}) {
    for (long long seq = 1; seq <= kRounds; ++seq)
      expected["adw300/" + std::string(name) + "/incomer/state"].insert(seq);
  }
  const auto seen = [](const std::vector<Received>& messages) {
    Seen rounds;
    for (const Received& message : messages) rounds[message.topic].insert(parse_json(message.payload)["seq"].asInt64());
    return rounds;
  };
  subscriber.wait_for([&](const std::vector<Received>& messages) { return seen(messages) == expected; });
  EXPECT_EQ(seen(subscriber.messages()), expected);
  const std::string log = broker.log();
  EXPECT_TRUE(connected_as(log, "adw300-host-north-adw300_north")) << log;
  EXPECT_TRUE(connected_as(log, "adw300-host-south-adw300_south")) << log;
  EXPECT_EQ(log.find("already connected"), std::string::npos) << log;
}

}  // namespace
}  // namespace mqtt_test
