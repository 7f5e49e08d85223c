/*
 * Declares the two demand settings. Each is checked as a duration that divides a day and stored in
 * milliseconds. A cross-check of both settings is left to energy::check_demand.
 */
#include "runner/stages/energy_settings.h"

#include "runner/energy/period.h"

namespace runner {

namespace {

// A duration that divides a day: "15m", "1h", "90s".
std::string day_divisor_error(const std::string& text) {
  // Returns the parser's error, a message when a day is not a whole multiple, or "" when the text
  // is accepted. Example: "7m" is 420000 ms, and 86400000 % 420000 is not 0, so it is refused;
  // "15m" divides a day.
  std::string error;
  const std::optional<int64_t> ms = energy::parse_duration_ms(text, &error);
  if (!ms) return error;
  if (energy::kDayMs % *ms != 0) return "'" + text + "' does not divide a day (15m, 30m, 1h ...)";
  return "";
}

int64_t duration_ms(const std::string& text) {
  // Falls back to 0 when the text does not parse.
  return energy::parse_duration_ms(text, nullptr).value_or(0);
}

}  // namespace

const line::Setting<EnergySettings> kEnergySettings[2] = {
    {"--demand-window", "demand_window", line::SettingType::kText, "DURATION",
     "demand: the average active power over windows this long, aligned to the clock (default 15m)", day_divisor_error,
     [](EnergySettings& s, const std::string& text) { s.demand.window_ms = duration_ms(text); }},
    {"--demand-step", "demand_step", line::SettingType::kText, "DURATION",
     "demand: a sliding window that ends every DURATION (1m: 15 minutes ending at every minute); default: "
     "windows one after the other",
     day_divisor_error, [](EnergySettings& s, const std::string& text) { s.demand.step_ms = duration_ms(text); }},
};

std::string check_energy_settings(const EnergySettings& settings) {
  // Judges the window and the step together, which the per-setting checks cannot do.
  return energy::check_demand(settings.demand);
}

}  // namespace runner
