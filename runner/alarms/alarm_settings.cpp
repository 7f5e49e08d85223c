/*
 * Refuses alarm settings whose values pass their own ranges but cannot work together, returning
 * one SettingError per problem with the key to blame and a message quoting the numbers. A missing
 * nominal voltage is reported once, naming each enabled kind that needs it. The phase-loss limit
 * is compared with the undervoltage limit, each clear margin with its band, and the power-factor
 * limit plus its margin with 1.
 */
#include "runner/alarms/alarm_settings.h"

#include "runner/alarms/number_words.h"

namespace runner::alarms {

namespace {

// A clear margin must leave room inside its band: else the alarm clears at or
// beyond the nominal value, or never.
struct MarginRule {
  const char* margin_key;
  double AlarmSettings::*margin;
  const char* band_key;
  double AlarmSettings::*band;
};

// Member pointers let one loop check each margin against its band, so a pair added here gets its
// check and its message with no new code.
constexpr MarginRule kMarginRules[] = {
    {"voltage_clear_margin_pct", &AlarmSettings::voltage_clear_margin_pct, "voltage_band_pct",
     &AlarmSettings::voltage_band_pct},
    {"voltage_unbalance_clear_margin_pct", &AlarmSettings::voltage_unbalance_clear_margin_pct, "voltage_unbalance_pct",
     &AlarmSettings::voltage_unbalance_pct},
    {"current_unbalance_clear_margin_pct", &AlarmSettings::current_unbalance_clear_margin_pct, "current_unbalance_pct",
     &AlarmSettings::current_unbalance_pct},
    {"frequency_clear_margin_pct", &AlarmSettings::frequency_clear_margin_pct, "frequency_band_pct",
     &AlarmSettings::frequency_band_pct},
};

}  // namespace

std::vector<SettingError> check_alarm_settings(const AlarmSettings& settings) {
  std::vector<SettingError> errors;
  // Settings switched off for a meter are never used, so nothing in them is refused.
  if (!settings.enabled) return errors;

  if (!settings.nominal_voltage_v) {
    std::string kinds;
    for (const KindInfo& info : kKinds) {
      if (info.needs_nominal_voltage && settings.kind_enabled(info.kind))
        kinds += (kinds.empty() ? "" : ", ") + std::string(info.name);
    }
    if (!kinds.empty())
      errors.push_back({"nominal_voltage_v",
                        "the voltage alarms need the supply's nominal phase-to-neutral voltage (230, 220, 120, ...): "
                        "set it, or turn off " +
                            kinds});
  }
  // With the default band of 10 the undervoltage limit is 90 % of nominal: phase_loss_pct 50
  // passes, while 90 or 95 is refused.
  const double undervoltage_pct = 100 - settings.voltage_band_pct;
  if (settings.phase_loss_pct >= undervoltage_pct)
    errors.push_back({"phase_loss_pct", number_words(settings.phase_loss_pct) +
                                            " must be below the undervoltage limit (100 - voltage_band_pct = " +
                                            number_words(undervoltage_pct) + ")"});
  for (const MarginRule& rule : kMarginRules) {
    const double margin = settings.*rule.margin;
    const double band = settings.*rule.band;
    // Equal counts as too wide: margin 2 with band 2 would clear only at the nominal value itself.
    if (margin >= band)
      errors.push_back({rule.margin_key, number_words(margin) + " must be smaller than " + rule.band_key + " (" +
                                             number_words(band) + ")"});
  }
  // Example: 0.85 + 0.02 = 0.87 passes, while 0.99 + 0.02 = 1.01 is refused.
  if (settings.power_factor_min + settings.power_factor_clear_margin >= 1)
    errors.push_back(
        {"power_factor_clear_margin", number_words(settings.power_factor_clear_margin) +
                                          " added to power_factor_min (" + number_words(settings.power_factor_min) +
                                          ") must stay below 1, or the alarm clears at a power factor of 1 only"});
  return errors;
}

}  // namespace runner::alarms
