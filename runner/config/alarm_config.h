// The alarms' configuration: the command line's options, the site file's
// "alarms" objects read and checked with their places, and each meter's
// settings worked out from them.
//
//   {"alarms": {"nominal_voltage_v": 230},
//    "lines": [{"name": "panel-a", "alarms": {"raise_s": 30},
//               "meters": [{"slave": 1, "alarms": {"current_unbalance": true}},
//                          {"slave": 2, "alarms": {"enabled": false}}]}]}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "runner/alarms/alarm_settings.h"
#include "runner/config/alarm_options.h"
#include "runner/core/json_check.h"
#include "runner/core/meter_identity.h"

namespace CLI {
class App;
}

namespace runner {

struct Options;

// --alarms and --nominal-voltage.
void add_alarm_options(CLI::App& app, AlarmOptions* options);

// An "alarms" object of the site file at `at`: each key checked (type,
// range, known), its errors added to `findings`; none when it has any.
std::optional<SiteAlarms> read_site_alarms(const Json::Value& value, const JsonPlace& at, JsonFindings& findings);

// After parsing: sets `on`, and checks every meter's settings; returns the
// first error, naming the place of the setting (file:line: key path, or the
// option), or "".
std::string finish_alarm_options(Options& options);

// Each meter's settings, by index; throws RunnerError as finish_alarm_options
// says.
std::vector<alarms::AlarmSettings> alarm_settings_of(const Options& options, const std::vector<MeterIdentity>& meters);

}  // namespace runner
