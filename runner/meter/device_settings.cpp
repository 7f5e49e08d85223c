/*
 * Checks a device settings object against the keys the plug-in reads, collecting errors and
 * warnings rather than stopping at the first, and loads a settings file with that check. Unknown
 * keys only warn; wrong types and slave ids outside 1 to 247 are errors. default_settings and
 * meter_settings build the objects passed to each meter's init.
 */
#include "runner/meter/device_settings.h"

#include <ostream>

#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

constexpr int kDefaultReportingMode = 1;
constexpr int kLowestSlave = 1;
constexpr int kHighestSlave = 247;

// The fields of one "thresholdSetting" member.
constexpr const char* kSignalFields[] = {"SignalName", "NMAlarmID", "ID", "SignalNumber"};

// The plug-in reads these with their text form: strings and numbers only.
bool has_text_form(const Json::Value& value) {
  return value.isString() || value.isNumeric();
}

void check_text(const Json::Value& value, const JsonPlace& at, JsonFindings& findings) {
  if (!has_text_form(value))
    findings.error(at, value, "must be a string or a number, not " + std::string(json_type_words(value)));
}

void check_signal(const Json::Value& signal, const JsonPlace& at, JsonFindings& findings) {
  if (!signal.isObject()) {
    findings.error(at, signal, "must be an object, not " + std::string(json_type_words(signal)));
    return;
  }
  for (const std::string& key : signal.getMemberNames()) {
    const Json::Value& value = signal[key];
    bool known = false;
    // A key is known when it equals any of the four signal field names.
    for (const char* field : kSignalFields) known = known || key == field;
    if (known) {
      check_text(value, at.key(key), findings);
    } else {
      findings.warning(at.key(key), value, "unknown key, not read by the plug-in");
    }
  }
}

}  // namespace

void check_device_settings(const Json::Value& settings, const JsonPlace& at, JsonFindings& findings) {
  if (!settings.isObject()) {
    findings.error(at, settings, "must be an object, not " + std::string(json_type_words(settings)));
    return;
  }
  for (const std::string& key : settings.getMemberNames()) {
    const Json::Value& value = settings[key];
    const JsonPlace place = at.key(key);
    if (key == "appSetting") {
      if (!value.isObject()) {
        findings.error(place, value, "must be an object, not " + std::string(json_type_words(value)));
        // The bad member is recorded and the walk goes on to the next key, so one pass reports
        // every finding.
        continue;
      }
      for (const std::string& app_key : value.getMemberNames()) {
        if (app_key == "b_mode") {
          check_text(value[app_key], place.key(app_key), findings);
        } else {
          findings.warning(place.key(app_key), value[app_key], "unknown key, not read by the plug-in");
        }
      }
    } else if (key == "thresholdSetting") {
      if (!value.isObject()) {
        findings.error(place, value, "must be an object, not " + std::string(json_type_words(value)));
        continue;
      }
      // Each member of thresholdSetting is one signal, named by its key.
      for (const std::string& signal : value.getMemberNames()) check_signal(value[signal], place.key(signal), findings);
    } else if (key == "slave") {
      // The integral check comes first, so asInt64 is only reached for integers; 0, 248 and 3.5
      // are all errors.
      if (!value.isIntegral() || value.asInt64() < kLowestSlave || value.asInt64() > kHighestSlave)
        findings.error(place, value, "must be a slave id from 1 to 247");
    } else {
      findings.warning(place, value, "unknown key, not read by the plug-in");
    }
  }
}

Json::Value default_settings() {
  Json::Value settings(Json::objectValue);
  // The only member the defaults set.
  settings["appSetting"]["b_mode"] = kDefaultReportingMode;
  return settings;
}

Json::Value load_settings(const std::string& path, std::ostream& err) {
  std::string text;
  // The text is kept so that findings can point to places in the file.
  Json::Value settings = read_json_file(path, "settings file", &text);
  JsonFindings findings;
  check_device_settings(settings, JsonPlace(&path, &text), findings);
  // Warnings are written out even when errors follow; only the first error is thrown.
  for (const std::string& warning : findings.warnings) note(err) << warning << std::endl;
  if (!findings.errors.empty()) throw RunnerError(findings.errors.front());
  return settings;
}

Json::Value meter_settings(const Json::Value& common, int slave) {
  Json::Value settings = common;
  // The slave id overrides any "slave" member of the common settings, so each meter gets its own.
  settings["slave"] = slave;
  return settings;
}

}  // namespace runner
