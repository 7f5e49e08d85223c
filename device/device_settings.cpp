#include "device/device_settings.h"

#include <cstdlib>
#include <optional>

#include "device/diagnostic_line.h"

namespace {

constexpr int kAlarmMappingMode = 3;

// The text the host expects for a setting: a string's content, a number's
// decimal text, "true"/"false". Arrays and objects have none (jsoncpp would
// throw), and null means the key is absent.
std::optional<std::string> text_form(const Json::Value& value) {
  if (value.isNull() || value.isArray() || value.isObject()) return std::nullopt;
  return value.asString();
}

// One part of an alarm text, followed by ';'. A missing part leaves the part
// empty and says so.
void append_alarm_part(std::string& alarm, const Json::Value& signal, const char* field, unsigned int data_id) {
  if (auto text = text_form(signal[field])) {
    alarm += *text;
  } else {
    diagnostic_line(data_id, " ", field, " is missing");
  }
  alarm += ';';
}

void read_threshold_setting(const Json::Value& thresholds, DeviceSettingsTarget& target) {
  diagnostic_line("here 2");
  for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
    const std::string key = it.name();
    diagnostic_line("here ", key);
    const Json::Value& signal = *it;
    if (!signal.isObject()) continue;

    if (auto name = text_form(signal["SignalName"])) target.signal_name_map[key] = *name;

    std::string alarm;
    append_alarm_part(alarm, signal, "NMAlarmID", target.data_id);
    append_alarm_part(alarm, signal, "ID", target.data_id);
    append_alarm_part(alarm, signal, "SignalNumber", target.data_id);

    diagnostic_line("mobile:", key, ":", alarm, " level:", target.level_map[key], " value:", target.value_map[key]);
    target.alarm_id_map[key] = alarm;
  }
}

}  // namespace

void apply_device_settings(const Json::Value& settings, DeviceSettingsTarget target) {
  // Keys can only be looked up in an object or in null (where every key reads
  // as null); jsoncpp throws for anything else, so other values change
  // nothing. Null settings take the normal path: in mode 3 that prints "here 1".
  if (!settings.isObject() && !settings.isNull()) return;
  const Json::Value& app = settings["appSetting"];
  if (app.isObject()) {
    if (auto mode = text_form(app["b_mode"])) {
      target.b_mode = std::atoi(mode->c_str());
      diagnostic_line("InitSetting ", target.data_id, " b_mode_:", target.b_mode);
    }
  }
  if (target.b_mode != kAlarmMappingMode) return;

  diagnostic_line("here 1");
  const Json::Value& thresholds = settings["thresholdSetting"];
  if (thresholds.isObject()) read_threshold_setting(thresholds, target);
}
