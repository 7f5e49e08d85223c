// The "alarms" object of a site file (at site, line or meter level) applied
// onto AlarmSettings. One table describes every key: its field, its range,
// its unit and a line of help; each kind's name is a key too, true or false.
//   {"nominal_voltage_v": 230, "voltage_band_pct": 8, "current_unbalance": true}
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <json/value.h>

#include "runner/alarms/alarm_settings.h"

namespace runner::alarms {

using SettingField = std::variant<bool AlarmSettings::*, int AlarmSettings::*, double AlarmSettings::*,
                                  std::optional<double> AlarmSettings::*>;

struct SettingDescriptor {
  const char* key;
  SettingField field;
  double min;  // numbers only, both inclusive
  double max;
  const char* unit;  // "V", "%", "s", "" ...
  const char* help;
};

// The keys besides the kinds' names, in the order the docs list them.
const std::vector<SettingDescriptor>& alarm_setting_descriptors();

// Applies the keys of `object` onto `settings`; the keys not listed keep their
// values, so the site's, the line's and the meter's objects apply in turn.
// Every key is checked: a value of the wrong type, out of range or an unknown
// key is an error (its key stays as it was), in the order of the keys.
std::vector<SettingError> apply_alarm_settings(const Json::Value& object, AlarmSettings* settings);

}  // namespace runner::alarms
