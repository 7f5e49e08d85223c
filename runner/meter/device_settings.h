// The settings each device receives with InitSetting: the device's own keys
// ("appSetting", "thresholdSetting") and the master's ("slave").
#pragma once

#include <iosfwd>
#include <string>

#include <json/value.h>

#include "runner/core/json_check.h"

namespace runner {

// Without --settings: the plug-in's default reporting mode.
Json::Value default_settings();

// Reads a JSON object from the file and checks it (check_device_settings);
// throws RunnerError naming the file and the line when it cannot be read, is
// not a JSON object or has a value of the wrong type. Warnings go to `err`.
Json::Value load_settings(const std::string& path, std::ostream& err);

// Checks the keys that the plug-in and its master read, with their types:
// "appSetting" (an object) and its "b_mode" (a string or a number),
// "thresholdSetting" (an object of objects) and the fields of its members
// ("SignalName", "NMAlarmID", "ID", "SignalNumber": strings or numbers), and
// "slave" (a whole number from 1 to 247). A key the plug-in does not read is
// a warning, a value of the wrong type an error.
void check_device_settings(const Json::Value& settings, const JsonPlace& at, JsonFindings& findings);

// The settings for the meter at `slave`: the common ones, with the master's
// key "slave" set to its id.
Json::Value meter_settings(const Json::Value& common, int slave);

}  // namespace runner
