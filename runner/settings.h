// The settings each device receives with InitSetting: the device's own keys
// ("appSetting", "thresholdSetting") and the master's ("slave").
#pragma once

#include <string>

#include <json/value.h>

namespace runner {

// Without --settings: the plug-in's default reporting mode.
Json::Value default_settings();

// Reads a JSON object from the file; throws RunnerError naming the file and
// the line when it cannot be read or is not a JSON object.
Json::Value load_settings(const std::string& path);

// The settings for the meter at `slave`: the common ones, with the master's
// key "slave" set to its id.
Json::Value meter_settings(const Json::Value& common, int slave);

}  // namespace runner
