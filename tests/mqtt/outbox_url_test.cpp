// The pieces of the MQTT side that need no broker: the broker URL, the
// in-memory outbox's bound and order, and the names in topics.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runner/mqtt/broker_url.h"
#include "runner/mqtt/memory_outbox.h"
#include "runner/outputs/mqtt/payloads.h"
#include "runner/outputs/mqtt/topics.h"
#include "runner/core/time_text.h"

namespace runner::mqtt {
namespace {

struct UrlCase {
  const char* url;
  bool ok;
  bool tls;
  const char* host;
  int port;
};

TEST(BrokerUrl, SchemesPortsAndWhatIsRefused) {
  const UrlCase cases[] = {
      {"mqtt://broker.local", true, false, "broker.local", 1883},
      {"mqtt://127.0.0.1:18830", true, false, "127.0.0.1", 18830},
      {"mqtt://127.0.0.1:18830/", true, false, "127.0.0.1", 18830},
      {"mqtts://broker.example", true, true, "broker.example", 8883},
      {"mqtts://broker.example:443", true, true, "broker.example", 443},
      {"mqtt://[::1]:1884", true, false, "::1", 1884},
      {"mqtt://[::1]", true, false, "::1", 1883},
      {"mqtt://host:65535", true, false, "host", 65535},
      {"mqtt://host:65536", false, false, "", 0},
      {"mqtt://host:0", false, false, "", 0},
      {"mqtt://host:", false, false, "", 0},
      {"mqtt://host:12x", false, false, "", 0},
      {"mqtt://", false, false, "", 0},
      {"mqtt://:1883", false, false, "", 0},
      {"mqtt://[::1", false, false, "", 0},
      {"mqtt://user:pass@host", false, false, "", 0},  // a password never on the command line
      {"mqtt://host/topic", false, false, "", 0},
      {"tcp://host:1883", false, false, "", 0},
      {"host:1883", false, false, "", 0},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    const std::optional<BrokerUrl> url = parse_broker_url(c.url, &error);
    ASSERT_EQ(url.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.url), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
}

std::vector<int64_t> ids_of(const std::vector<OutgoingRound>& rounds) {
  std::vector<int64_t> ids;
  for (const OutgoingRound& round : rounds) ids.push_back(round.id);
  return ids;
}

TEST(MemoryOutbox, OldestFirstAcknowledgedOnesLeaveAndAFullQueueDropsTheOldestUnsent) {
  MemoryOutbox outbox(4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(outbox.push("t", "round " + std::to_string(i)), i);
  EXPECT_EQ(ids_of(outbox.unsent_after(0, 10)), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ids_of(outbox.unsent_after(2, 10)), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(ids_of(outbox.unsent_after(0, 2)), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(outbox.unsent_after(0, 1)[0].payload, "round 1");

  // Acknowledged out of order, and once more (a QoS 1 repeat): no effect
  // beyond the first.
  outbox.mark_sent({2});
  outbox.mark_sent({2, 99});
  EXPECT_EQ(ids_of(outbox.unsent_after(0, 10)), (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(outbox.unsent_count(), 3u);

  // Room for one more; the next one pushes the oldest unsent (1) out.
  outbox.push("t", "round 5");
  EXPECT_EQ(outbox.dropped(), 0u);
  outbox.push("t", "round 6");
  EXPECT_EQ(outbox.dropped(), 1u);
  EXPECT_EQ(ids_of(outbox.unsent_after(0, 10)), (std::vector<int64_t>{3, 4, 5, 6}));
  // An acknowledgement of the dropped round, late, changes nothing.
  outbox.mark_sent({1});
  EXPECT_EQ(outbox.unsent_count(), 4u);
  outbox.mark_sent({3, 4, 5, 6});
  EXPECT_EQ(outbox.unsent_count(), 0u);
  EXPECT_TRUE(outbox.unsent_after(0, 10).empty());
  EXPECT_EQ(outbox.push("t", "round 7"), 7);
  EXPECT_EQ(ids_of(outbox.unsent_after(6, 10)), (std::vector<int64_t>{7}));
}

TEST(Topics, MeterNamesAndTopicLevels) {
  EXPECT_EQ(meter_name("slave{slave}", 3), "slave3");
  EXPECT_EQ(meter_name("{slave}-{slave}", 12), "12-12");
  EXPECT_EQ(meter_name("main incomer/1+#", 1), "main_incomer_1__");
  EXPECT_EQ(meter_name("slave{slave}", 3, "Main incomer"), "Main_incomer");
  EXPECT_EQ(meter_name("{line}-slave{slave}", 4, "", "panel a"), "panel_a-slave4");
  EXPECT_EQ(meter_name("{line}{line}", 4, "", "{slave}"), "_slave__slave_");
  EXPECT_EQ(topic_level(""), "_");
  // A prefix keeps its levels; the device's id in Home Assistant is one word.
  const Topics topics("site1/energy");
  EXPECT_EQ(topics.state("m1"), "site1/energy/m1/state");
  EXPECT_EQ(topics.availability("m1"), "site1/energy/m1/availability");
  EXPECT_EQ(topics.health("m1"), "site1/energy/m1/health");
  EXPECT_EQ(topics.status(), "site1/energy/status");
  EXPECT_EQ(topics.node_id("m1"), "site1_energy_m1");
  for (const char* prefix : {"adw300", "site1/energy", "a/b/c/d", "werk 3/zähler", "-_-"}) {
    EXPECT_EQ(topic_prefix_error(prefix), "") << prefix;
  }
}

// The meters' topic levels that --mqtt-meter-name gives (what it refuses:
// refusals_test).
TEST(Topics, EveryMeterGetsALevelOfItsOwn) {
  const auto meter = [](const char* line, int slave, const char* name, bool line_named) {
    return MeterIdentity{line, slave, name, line_named, 0};
  };
  struct Case {
    const char* name_template;
    std::vector<MeterIdentity> meters;
    std::vector<std::string> topics;
  };
  const Case cases[] = {
      {"slave{slave}", {meter("line1", 1, "", false), meter("line1", 2, "", false)}, {"slave1", "slave2"}},
      // One meter needs no placeholder.
      {"meter", {meter("line1", 1, "", false)}, {"meter"}},
      // Meters named in the site file go by their names.
      {"meter", {meter("line1", 1, "incomer", false), meter("line1", 2, "chiller", false)}, {"incomer", "chiller"}},
      // Several lines: "{line}_" in front unless the template places it.
      {"slave{slave}", {meter("a", 1, "", true), meter("b", 1, "", true)}, {"a_slave1", "b_slave1"}},
      {"meter", {meter("a", 1, "", true), meter("b", 1, "", true)}, {"a_meter", "b_meter"}},
      {"{slave}@{line}", {meter("a", 1, "", true), meter("b", 1, "", true)}, {"1_a", "1_b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_template);
    EXPECT_EQ(meter_topics(c.name_template, c.meters), c.topics);
  }
}

TEST(Payloads, RoundTimeIsIso8601InUtcToTheMillisecond) {
  using namespace std::chrono;
  EXPECT_EQ(iso_utc(WallClock::time_point{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_utc(WallClock::time_point{seconds{1709622249} + milliseconds{7}}), "2024-03-05T07:04:09.007Z");
}

}  // namespace
}  // namespace runner::mqtt
