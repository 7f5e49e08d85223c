// The MQTT topic tree of one runner:
//   <prefix>/status                  "online" / "offline" (retained; the last will)
//   <prefix>/<meter>/state           every completed round (QoS 1)
//   <prefix>/<meter>/availability    "online" / "offline" (retained)
//   <prefix>/<meter>/health          the meter's counters, every minute
// and, with Home Assistant discovery,
//   <discovery>/sensor/<prefix>_<meter>/<member>/config (retained)
//   <discovery>/status               Home Assistant's own "online"
#pragma once

#include <string>

namespace runner::mqtt {

constexpr char kDefaultPrefix[] = "adw300";
constexpr char kDefaultMeterName[] = "slave{slave}";
constexpr char kDefaultDiscoveryPrefix[] = "homeassistant";

// A name as one topic level and as part of Home Assistant's ids: letters,
// digits, '-' and '_' kept, anything else '_'.
std::string topic_level(const std::string& name);

// The meter's topic level: its name from the site file when it has one,
// else the template with "{slave}" replaced by the slave id and "{line}" by
// the name of its line.
std::string meter_name(const std::string& name_template, int slave, const std::string& site_name = "",
                       const std::string& line = "");

class Topics {
 public:
  explicit Topics(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& prefix() const { return prefix_; }
  std::string status() const { return prefix_ + "/status"; }
  std::string state(const std::string& meter) const { return prefix_ + "/" + meter + "/state"; }
  std::string availability(const std::string& meter) const { return prefix_ + "/" + meter + "/availability"; }
  std::string health(const std::string& meter) const { return prefix_ + "/" + meter + "/health"; }

 private:
  std::string prefix_;
};

}  // namespace runner::mqtt
