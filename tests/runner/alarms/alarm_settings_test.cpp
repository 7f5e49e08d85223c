// The "alarms" objects of a site file applied onto the settings, and the
// checks across settings that refuse what cannot work.
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/alarms/settings_json.h"

namespace runner::alarms {
namespace {

// Parses the text with a fresh jsoncpp reader. A syntax error fails the test through EXPECT but
// does not stop it, and the parser's error text goes into the failure message.
Json::Value parse(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Flattens each error to "key: message" and keeps the order apply_alarm_settings returned. A case
// can then compare the whole list with one EXPECT_EQ, and a mismatch prints every error side by
// side.
std::vector<std::string> texts_of(const std::vector<SettingError>& errors) {
  std::vector<std::string> texts;
  for (const SettingError& error : errors) texts.push_back(error.key + ": " + error.message);
  return texts;
}

struct ErrorCase {
  const char* json;
  std::vector<std::string> errors;  // "<key>: <message>"
};
// gtest calls this to name a parameter in failure output, so a failing case shows the JSON it
// applied.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.json;
}

class AlarmSettingsJson : public testing::TestWithParam<ErrorCase> {};

// Each case starts from a default AlarmSettings, so only that case's JSON decides which errors
// come back.
TEST_P(AlarmSettingsJson, RefusesBadValuesNamingTheKey) {
  AlarmSettings settings;
  EXPECT_EQ(texts_of(apply_alarm_settings(parse(GetParam().json), &settings)), GetParam().errors);
}

// jsoncpp keeps object members sorted by name, so the last case reports clear_s before
// temperature_max_c even though the text gives them the other way round. Its valid
// voltage_band_pct still applies. A non-object root is reported under the empty key, which gives
// ": must be an object".
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmSettingsJson,
    testing::Values(
        ErrorCase{R"({"voltage_band_pct": 150})", {"voltage_band_pct: 150 is out of range (0.1 to 50)"}},
        ErrorCase{R"({"power_factor_min": 0.05})", {"power_factor_min: 0.05 is out of range (0.1 to 0.99)"}},
        ErrorCase{R"({"nominal_voltage_v": 0})", {"nominal_voltage_v: 0 is out of range (10 to 500000)"}},
        ErrorCase{R"({"raise_s": 1e300})", {"raise_s: 1e+300 is out of range (0 to 3600)"}},
        ErrorCase{R"({"raise_s": "10"})", {"raise_s: must be a number, not a string"}},
        ErrorCase{R"({"nominal_voltage_v": null})", {"nominal_voltage_v: must be a number, not null"}},
        ErrorCase{R"({"meter_down_rounds": 2.5})", {"meter_down_rounds: must be a whole number, not 2.5"}},
        ErrorCase{R"({"phase_loss": 1})", {"phase_loss: must be true or false, not a number"}},
        ErrorCase{R"({"enabled": "yes"})", {"enabled: must be true or false, not a string"}},
        ErrorCase{R"([230])", {": must be an object, not an array"}},
        // Each bad key on its own, in the keys' order; the good ones apply.
        ErrorCase{R"({"voltage_band_pct": 5, "temperature_max_c": -1, "clear_s": true})",
                  {"clear_s: must be a number, not a boolean", "temperature_max_c: -1 is out of range (0 to 200)"}}));

// The message lists every known key, but only its start and end are checked. Keys added in the
// middle of the list leave this test passing.
TEST(AlarmSettingsJson, RefusesAnUnknownKeyNamingTheKnownOnes) {
  AlarmSettings settings;
  const std::vector<SettingError> errors = apply_alarm_settings(parse(R"({"voltage_band": 5})"), &settings);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].key, "voltage_band");
  EXPECT_THAT(errors[0].message, testing::StartsWith("unknown key (known here: enabled, nominal_voltage_v, "
                                                     "voltage_band_pct, voltage_clear_margin_pct,"));
  EXPECT_THAT(errors[0].message, testing::EndsWith(", over_temperature, meter_down)"));
}

// The site's object, then the line's, then the meter's: each key takes the
// last value given, the others keep theirs.
TEST(AlarmSettingsJson, LaterLevelsOverrideEarlierOnes) {
  // One settings object is carried through three applies, like site, line and meter levels. Each
  // apply touches only the keys its object names.
  AlarmSettings settings;
  for (const char* level : {R"({"nominal_voltage_v": 230, "voltage_band_pct": 5, "raise_s": 30})",
                            R"({"voltage_band_pct": 8, "current_unbalance": true})",
                            R"({"nominal_voltage_v": 120, "low_power_factor": false})"})
    EXPECT_TRUE(apply_alarm_settings(parse(level), &settings).empty()) << level;
  // nominal_voltage_v goes 230 then 120, and voltage_band_pct goes 5 then 8. raise_s, named only
  // by the first level, stays 30.
  EXPECT_EQ(settings.nominal_voltage_v, 120);
  EXPECT_EQ(settings.voltage_band_pct, 8);
  EXPECT_EQ(settings.raise_s, 30);
  EXPECT_TRUE(settings.kind_enabled(AlarmKind::kCurrentUnbalance));
  EXPECT_FALSE(settings.kind_enabled(AlarmKind::kLowPowerFactor));
  // undervoltage is never named, so it keeps its default and stays enabled.
  EXPECT_TRUE(settings.kind_enabled(AlarmKind::kUndervoltage));
}

struct CheckCase {
  const char* json;  // applied over the defaults
  std::vector<std::string> errors;
};
void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.json;
}

class AlarmSettingsCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(AlarmSettingsCheck, RefusesWhatCannotWork) {
  AlarmSettings settings;
  // The JSON must apply cleanly first, so every expected error comes from check_alarm_settings and
  // none from parsing.
  ASSERT_TRUE(apply_alarm_settings(parse(GetParam().json), &settings).empty());
  EXPECT_EQ(texts_of(check_alarm_settings(settings)), GetParam().errors);
}

// The defaults carry no nominal voltage, so "{}" is refused. The message names only the voltage
// kinds still enabled: with undervoltage and voltage_unbalance off, just overvoltage and
// phase_loss remain. With the default 10 % band the undervoltage limit is 90, and phase_loss_pct
// 90 is refused because it must be strictly below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmSettingsCheck,
    testing::Values(
        CheckCase{"{}",
                  {"nominal_voltage_v: the voltage alarms need the supply's nominal phase-to-neutral voltage "
                   "(230, 220, 120, ...): set it, or turn off undervoltage, overvoltage, phase_loss, "
                   "voltage_unbalance"}},
        CheckCase{R"({"undervoltage": false, "voltage_unbalance": false})",
                  {"nominal_voltage_v: the voltage alarms need the supply's nominal phase-to-neutral voltage "
                   "(230, 220, 120, ...): set it, or turn off overvoltage, phase_loss"}},
        CheckCase{R"({"undervoltage": false, "overvoltage": false, "phase_loss": false, "voltage_unbalance": false})",
                  {}},
        CheckCase{R"({"enabled": false})", {}}, CheckCase{R"({"nominal_voltage_v": 230})", {}},
        CheckCase{R"({"nominal_voltage_v": 230, "phase_loss_pct": 90})",
                  {"phase_loss_pct: 90 must be below the undervoltage limit (100 - voltage_band_pct = 90)"}},
        CheckCase{R"({"nominal_voltage_v": 230, "frequency_band_pct": 0.1, "frequency_clear_margin_pct": 0.2})",
                  {"frequency_clear_margin_pct: 0.2 must be smaller than frequency_band_pct (0.1)"}},
        CheckCase{R"({"nominal_voltage_v": 230, "power_factor_min": 0.95, "power_factor_clear_margin": 0.1})",
                  {"power_factor_clear_margin: 0.1 added to power_factor_min (0.95) must stay below 1, or the "
                   "alarm clears at a power factor of 1 only"}}));

// The evaluator's constructor runs the same checks and throws std::invalid_argument, with "alarm
// settings: " before the first error. FAIL is reached only if construction did not throw.
TEST(AlarmEvaluator, RefusesSettingsTheChecksRefuse) {
  try {
    AlarmEvaluator evaluator{AlarmSettings{}};
    FAIL() << "no nominal voltage, accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_THAT(error.what(), testing::StartsWith("alarm settings: nominal_voltage_v: the voltage alarms need"));
  }
}

}  // namespace
}  // namespace runner::alarms
