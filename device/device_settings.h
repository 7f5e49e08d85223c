// Reads a record device's JSON settings: the reporting mode and, in mode 3,
// the mapping of signal keys to alarm identifiers.
#pragma once

#include <map>
#include <string>

#include <json/value.h>

// The members of a device that its settings touch.
struct DeviceSettingsTarget {
  unsigned int data_id;
  int& b_mode;
  std::map<std::string, std::string>& alarm_id_map;
  std::map<std::string, std::string>& signal_name_map;
  std::map<std::string, int>& level_map;
  std::map<std::string, float>& value_map;
};

// Applies "appSetting"/"b_mode" and, in mode 3, "thresholdSetting", writing
// the diagnostic lines on standard output. Never throws on odd value types:
// a value with no text form (an array or an object) counts as absent.
void apply_device_settings(const Json::Value& settings, DeviceSettingsTarget target);
