// Every limit, margin and duration of the alarms, with their defaults. A
// site's settings start from these and take the "alarms" objects of the site,
// the line and the meter in turn (settings_json.h); check_alarm_settings()
// then refuses a combination that cannot work.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "runner/alarms/alarm_kinds.h"

namespace runner::alarms {

constexpr std::array<bool, kKindCount> default_kinds_enabled() {
  std::array<bool, kKindCount> enabled{};
  for (std::size_t i = 0; i < kKindCount; ++i) enabled[i] = kKinds[i].enabled_by_default;
  return enabled;
}

// Percentages are of the nominal value unless said otherwise. A clear margin
// is how far back inside its limit a value must be before the alarm clears.
struct AlarmSettings {
  bool enabled = true;  // false: no alarm for this meter at all
  std::array<bool, kKindCount> kinds_enabled = default_kinds_enabled();

  // Phase to neutral (230 in a 230/400 V system; 220 and 120 are as common),
  // on the primary side of a PT: no default that could be silently wrong.
  std::optional<double> nominal_voltage_v;
  double voltage_band_pct = 10;  // the supply-voltage band of EN 50160
  double voltage_clear_margin_pct = 1;
  double phase_loss_pct = 50;                       // below it a phase is lost; at or above it, live
  double voltage_unbalance_pct = 2;                 // largest deviation from the phases' mean, % of the mean
  double voltage_unbalance_clear_margin_pct = 0.5;  // percentage points
  double current_unbalance_pct = 10;
  double current_unbalance_clear_margin_pct = 2;  // percentage points
  double current_unbalance_min_current_a = 1;     // mean current below it: not judged
  // Below the 0.9 that many tariffs charge reactive energy from, so the alarm
  // means a fault (compensation off, an idling motor) rather than a mixed load.
  double power_factor_min = 0.85;
  double power_factor_clear_margin = 0.02;
  double power_factor_min_current_a = 1;  // a phase carrying less is idle: its power factor is not judged
  double nominal_frequency_hz = 50;
  double frequency_band_pct = 1;  // EN 50160's band for a system synchronous to a grid
  double frequency_clear_margin_pct = 0.2;
  // PVC insulation's continuous limit: a terminal hotter than this cooks
  // the cable it holds, the mark of a loose connection or an overloaded neutral.
  double temperature_max_c = 70;
  double temperature_clear_margin_c = 3;

  double raise_s = 10;        // a condition is raised once it has held this long
  double clear_s = 10;        // and cleared once back inside by its margin this long
  int meter_down_rounds = 3;  // rounds abandoned in a row that raise meter_down; a completed round clears it

  bool kind_enabled(AlarmKind kind) const { return enabled && kinds_enabled[static_cast<std::size_t>(kind)]; }
};

// A setting refused: its key path within the "alarms" object ("" for the
// object itself) and why.
struct SettingError {
  std::string key;
  std::string message;
};

// The checks across settings: a voltage alarm without a nominal voltage, a
// phase-loss fraction at or above the undervoltage limit, a clear margin as
// wide as its band. Empty when the settings can be used.
std::vector<SettingError> check_alarm_settings(const AlarmSettings& settings);

}  // namespace runner::alarms
