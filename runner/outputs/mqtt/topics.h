// The MQTT topic tree of one runner:
//   <prefix>/status                  "online" / "offline" (retained; the last will)
//   <prefix>/<meter>/state           every completed round (QoS 1)
//   <prefix>/<meter>/availability    "online" / "offline" (retained)
//   <prefix>/<meter>/health          the meter's counters, every minute
// and with alarms
//   <prefix>/<meter>/event           each alarm raised or cleared (QoS 1, not retained)
//   <prefix>/<meter>/alarm/<alarm>[_<phase>]  "ON" / "OFF" (retained)
// and, with Home Assistant discovery,
//   <discovery>/sensor/<node>/<member>/config (retained), <node> being
//                                    node_id(<meter>): <prefix>_<meter>
//   <discovery>/binary_sensor/<node>/alarm_<alarm>[_<phase>]/config (retained)
//   <discovery>/status               Home Assistant's own "online"
// A prefix may have several levels ("site1/energy"); a meter is one level.
#pragma once

#include <string>
#include <vector>

#include "runner/core/meter_identity.h"

namespace runner::mqtt {

constexpr char kDefaultPrefix[] = "adw300";
constexpr char kDefaultMeterName[] = "slave{slave}";
constexpr char kDefaultDiscoveryPrefix[] = "homeassistant";
// An alarm's retained state, as Home Assistant's binary sensors read it.
constexpr char kAlarmOn[] = "ON";
constexpr char kAlarmOff[] = "OFF";

// A name as one topic level and as part of Home Assistant's ids: letters,
// digits, '-' and '_' kept, anything else '_'.
std::string topic_level(const std::string& name);

// Why `prefix` cannot go in front of the topics published to ("" when it
// can): empty, an empty level, a wildcard, a leading '$', or not UTF-8 text.
std::string topic_prefix_error(const std::string& prefix);

// The meter's topic level: its name from the site file when it has one,
// else the template with "{slave}" replaced by the slave id and "{line}" by
// the name of its line.
std::string meter_name(const std::string& name_template, int slave, const std::string& site_name = "",
                       const std::string& line = "");

// Every meter's topic level, by index. With several lines a template
// without "{line}" gets "{line}_" in front, since slave ids repeat from line
// to line. Throws RunnerError when two meters would share one level,
// naming both.
std::vector<std::string> meter_topics(const std::string& name_template, const std::vector<MeterIdentity>& meters);

class Topics {
 public:
  explicit Topics(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& prefix() const { return prefix_; }
  std::string status() const { return prefix_ + "/status"; }
  std::string state(const std::string& meter) const { return prefix_ + "/" + meter + "/state"; }
  std::string availability(const std::string& meter) const { return prefix_ + "/" + meter + "/availability"; }
  std::string health(const std::string& meter) const { return prefix_ + "/" + meter + "/health"; }
  // The meter's device in Home Assistant: its node id and its identifier.
  std::string node_id(const std::string& meter) const { return topic_level(prefix_) + "_" + meter; }
  std::string event(const std::string& meter) const { return prefix_ + "/" + meter + "/event"; }
  // `slot`: polling/alarm_text.h's alarm_slot ("phase_loss_c", "frequency").
  std::string alarm(const std::string& meter, const std::string& slot) const {
    return prefix_ + "/" + meter + "/alarm/" + slot;
  }

 private:
  std::string prefix_;
};

}  // namespace runner::mqtt
