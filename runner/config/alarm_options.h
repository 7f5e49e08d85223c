// The alarms' options: --alarms and --nominal-voltage on the command line,
// and the "alarms" objects of a site file, at the site's level, a line's and
// a meter's. A meter's settings are the defaults, then the site's object
// with --nominal-voltage in place of its nominal voltage, then its line's
// object, then its own (alarm_config.h).
#pragma once

#include <map>
#include <optional>
#include <string>

#include <json/value.h>

namespace runner {

// An "alarms" object of a site file, with where it and each of its keys
// stand, for the messages about combinations that cannot work.
struct SiteAlarms {
  Json::Value object;
  std::string place;                              // "site.json:4: lines[0].alarms: "
  std::map<std::string, std::string> key_places;  // "site.json:5: lines[0].alarms.raise_s: " by key
};

struct AlarmOptions {
  bool on = false;                         // --alarms, or any "alarms" object in the site file
  bool requested = false;                  // --alarms
  std::optional<double> nominal_voltage_v;  // --nominal-voltage
  std::optional<SiteAlarms> site;          // the site file's own
  std::optional<SiteAlarms> line;          // a site file of one line: that line's
};

}  // namespace runner
