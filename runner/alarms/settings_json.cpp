/*
 * Applies a JSON object of alarm settings onto AlarmSettings key by key, driven by one descriptor
 * table that maps each key to a member pointer, an inclusive range, a unit and a line of help.
 * apply_alarm_settings looks each key up first among the kind names, which take only booleans,
 * then in the table. set_field dispatches on the member pointer's type through std::visit, and
 * number_problem checks type, wholeness and range before anything is written. A refused key leaves
 * its field untouched and adds a SettingError, so several objects can be applied in turn and every
 * problem gathered.
 */
#include "runner/alarms/settings_json.h"

#include <cmath>
#include <string>

#include "runner/alarms/number_words.h"

namespace runner::alarms {

namespace {

using S = AlarmSettings;

// Row order is the order alarm_setting_descriptors hands out; min and max bound the numeric fields
// only.
const std::vector<SettingDescriptor> kDescriptors = {
    {"enabled", &S::enabled, 0, 0, "", "false: no alarm for this meter"},
    {"nominal_voltage_v", &S::nominal_voltage_v, 10, 500000, "V",
     "nominal phase-to-neutral voltage (on a PT's primary side); needed by the voltage alarms"},
    {"voltage_band_pct", &S::voltage_band_pct, 0.1, 50, "%", "undervoltage/overvoltage outside nominal ± this"},
    {"voltage_clear_margin_pct", &S::voltage_clear_margin_pct, 0, 10, "% of nominal",
     "undervoltage, overvoltage and phase_loss clear this far back inside"},
    {"phase_loss_pct", &S::phase_loss_pct, 5, 95, "% of nominal", "a phase below this is lost, at or above it live"},
    {"voltage_unbalance_pct", &S::voltage_unbalance_pct, 0.1, 50, "% of the mean",
     "largest deviation of a phase voltage from the three's mean"},
    {"voltage_unbalance_clear_margin_pct", &S::voltage_unbalance_clear_margin_pct, 0, 10, "points", ""},
    {"current_unbalance_pct", &S::current_unbalance_pct, 1, 200, "% of the mean",
     "largest deviation of a phase current from the three's mean"},
    {"current_unbalance_clear_margin_pct", &S::current_unbalance_clear_margin_pct, 0, 50, "points", ""},
    {"current_unbalance_min_current_a", &S::current_unbalance_min_current_a, 0, 100000, "A",
     "below this mean current the unbalance is not judged"},
    {"power_factor_min", &S::power_factor_min, 0.1, 0.99, "", "low_power_factor below this |power factor|"},
    {"power_factor_clear_margin", &S::power_factor_clear_margin, 0, 0.2, "", ""},
    {"power_factor_min_current_a", &S::power_factor_min_current_a, 0, 100000, "A",
     "a phase carrying less is idle: its power factor is not judged"},
    {"nominal_frequency_hz", &S::nominal_frequency_hz, 40, 70, "Hz", "50 or 60"},
    {"frequency_band_pct", &S::frequency_band_pct, 0.05, 10, "%", "frequency outside nominal ± this"},
    {"frequency_clear_margin_pct", &S::frequency_clear_margin_pct, 0, 5, "% of nominal", ""},
    {"temperature_max_c", &S::temperature_max_c, 0, 200, "°C", "over_temperature above this"},
    {"temperature_clear_margin_c", &S::temperature_clear_margin_c, 0, 50, "°C", ""},
    {"raise_s", &S::raise_s, 0, 3600, "s", "a condition raises its alarm once it has held this long"},
    {"clear_s", &S::clear_s, 0, 3600, "s", "an alarm clears once back inside by its margin this long"},
    {"meter_down_rounds", &S::meter_down_rounds, 1, 1000, "rounds",
     "abandoned in a row, they raise meter_down; a completed round clears it"},
};

// Names the JSON type for messages; the return after the switch covers a type value outside the
// listed cases.
const char* type_words(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value";
}

// Integers and reals alike count; a numeric string such as "10" does not.
bool is_number(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue;
}

// The number of `value` within the descriptor's range, or the error's message.
std::optional<std::string> number_problem(const Json::Value& value, const SettingDescriptor& row, bool whole) {
  // Checks run as type, then wholeness, then range, so only the first problem is reported: 2.5 for
  // meter_down_rounds is refused as not whole before its range is looked at.
  if (!is_number(value)) return "must be a number, not " + std::string(type_words(value));
  const double number = value.asDouble();
  if (whole && std::floor(number) != number) return "must be a whole number, not " + number_words(number);
  if (number < row.min || number > row.max)
    return number_words(number) + " is out of range (" + number_words(row.min) + " to " + number_words(row.max) + ")";
  return std::nullopt;
}

// Sets the field from `value`, or returns why it cannot.
std::optional<std::string> set_field(const SettingDescriptor& row, const Json::Value& value, AlarmSettings* settings) {
  // One overload per member-pointer type in SettingField; std::visit picks the one matching the
  // row's field, so a new field type needs an overload here or the visit does not compile.
  struct Setter {
    const SettingDescriptor& row;
    const Json::Value& value;
    AlarmSettings* settings;
    std::optional<std::string> operator()(bool AlarmSettings::*field) const {
      if (!value.isBool()) return "must be true or false, not " + std::string(type_words(value));
      settings->*field = value.asBool();
      return std::nullopt;
    }
    std::optional<std::string> operator()(int AlarmSettings::*field) const {
      auto problem = number_problem(value, row, true);
      // The value is whole and within the row's range here (1 to 1000 for meter_down_rounds), so
      // the cast to int loses nothing.
      if (!problem) settings->*field = static_cast<int>(value.asDouble());
      return problem;
    }
    std::optional<std::string> operator()(double AlarmSettings::*field) const {
      auto problem = number_problem(value, row, false);
      if (!problem) settings->*field = value.asDouble();
      return problem;
    }
    std::optional<std::string> operator()(std::optional<double> AlarmSettings::*field) const {
      auto problem = number_problem(value, row, false);
      // A number makes nominal_voltage_v present; null fails the number check, so a later object
      // cannot make it empty again.
      if (!problem) settings->*field = value.asDouble();
      return problem;
    }
  };
  return std::visit(Setter{row, value, settings}, row.field);
}

// Lists the table's keys, then the kind names, for the unknown-key message; the comma before each
// kind name relies on the table not being empty.
std::string known_keys() {
  std::string keys;
  for (const SettingDescriptor& row : kDescriptors) keys += (keys.empty() ? "" : ", ") + std::string(row.key);
  for (const KindInfo& info : kKinds) keys += ", " + std::string(info.name);
  return keys;
}

}  // namespace

const std::vector<SettingDescriptor>& alarm_setting_descriptors() {
  return kDescriptors;
}

std::vector<SettingError> apply_alarm_settings(const Json::Value& object, AlarmSettings* settings) {
  // A non-object is refused as a whole, under the key "" that stands for the object itself.
  if (!object.isObject()) return {{"", "must be an object, not " + std::string(type_words(object))}};
  std::vector<SettingError> errors;
  for (const std::string& key : object.getMemberNames()) {
    const Json::Value& value = object[key];
    std::optional<std::string> problem;
    // Kind names are tried before the table, so a kind's name always means switching that kind on
    // or off.
    if (const std::optional<AlarmKind> kind = kind_by_name(key)) {
      if (value.isBool())
        settings->kinds_enabled[static_cast<std::size_t>(*kind)] = value.asBool();
      else
        problem = "must be true or false, not " + std::string(type_words(value));
    } else {
      const SettingDescriptor* row = nullptr;
      for (const SettingDescriptor& candidate : kDescriptors) {
        if (key == candidate.key) row = &candidate;
      }
      // Example: "voltage_band" matches no row and gets the message listing every known key.
      problem = row ? set_field(*row, value, settings) : "unknown key (known here: " + known_keys() + ")";
    }
    // Every bad key is collected: applying goes on with the next key instead of stopping at the
    // first.
    if (problem) errors.push_back({key, *problem});
  }
  return errors;
}

}  // namespace runner::alarms
