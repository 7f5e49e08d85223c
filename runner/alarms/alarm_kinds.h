// The kinds of power-quality alarm, in one table: each kind's name (as every
// output writes it), whether it is raised per phase and whether it is on
// unless a site turns it off. The table's order is the order in which the
// evaluator reports changes and lists alarms.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace runner::alarms {

enum class AlarmKind {
  kUndervoltage,
  kOvervoltage,
  kPhaseLoss,
  kVoltageUnbalance,
  kCurrentUnbalance,
  kLowPowerFactor,
  kFrequency,
  kOverTemperature,
  kMeterDown,
};

struct KindInfo {
  AlarmKind kind;
  const char* name;
  bool per_phase;           // raised for phase a, b and c apart; else meter-wide (phase "")
  bool enabled_by_default;  // current unbalance is normal where single-phase loads share a feeder
  bool needs_nominal_voltage;
};

inline constexpr std::array<KindInfo, 9> kKinds{{
    {AlarmKind::kUndervoltage, "undervoltage", true, true, true},
    {AlarmKind::kOvervoltage, "overvoltage", true, true, true},
    {AlarmKind::kPhaseLoss, "phase_loss", true, true, true},
    {AlarmKind::kVoltageUnbalance, "voltage_unbalance", false, true, true},
    {AlarmKind::kCurrentUnbalance, "current_unbalance", false, false, false},
    {AlarmKind::kLowPowerFactor, "low_power_factor", true, true, false},
    {AlarmKind::kFrequency, "frequency", false, true, false},
    {AlarmKind::kOverTemperature, "over_temperature", false, true, false},
    {AlarmKind::kMeterDown, "meter_down", false, true, false},
}};
inline constexpr std::size_t kKindCount = kKinds.size();

constexpr bool kinds_in_enum_order() {
  for (std::size_t i = 0; i < kKindCount; ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(kinds_in_enum_order(), "kKinds must list the kinds in AlarmKind's order");

constexpr const KindInfo& kind_info(AlarmKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}
constexpr const char* kind_name(AlarmKind kind) {
  return kind_info(kind).name;
}
std::optional<AlarmKind> kind_by_name(std::string_view name);

// The phases in the order of a meter's values; a meter-wide alarm's phase is "".
inline constexpr std::size_t kPhaseCount = 3;
inline constexpr std::array<const char*, kPhaseCount> kPhaseNames{{"a", "b", "c"}};
inline constexpr const char kNoPhase[] = "";

}  // namespace runner::alarms
