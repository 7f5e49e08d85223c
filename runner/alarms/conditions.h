// Each kind's condition on one completed round: whether its value is beyond
// the limit, back inside by the clear margin, or neither. The limits are
// worked out once from the settings, in the values' own units.
#pragma once

#include <cstddef>
#include <optional>

#include "runner/alarms/alarm_kinds.h"
#include "runner/alarms/alarm_settings.h"
#include "runner/alarms/reading.h"

namespace runner::alarms {

enum class Verdict {
  kBeyond,  // the condition holds: counts toward raising
  kInside,  // back inside by the margin: counts toward clearing
  kHold,    // between limit and margin, or not to be judged this round: the alarm stays as it is
};

struct Observation {
  Verdict verdict = Verdict::kHold;
  double value = kNoValue;  // in the limit's unit: V, %, |power factor|, Hz, °C
  double limit = kNoValue;
};

// A limit and the value at which an alarm beyond it clears.
struct Edge {
  double limit = kNoValue;
  double clear_at = kNoValue;
};

struct Limits {
  explicit Limits(const AlarmSettings& settings);
  std::optional<double> nominal_voltage_v;
  Edge undervoltage_v, overvoltage_v, phase_loss_v;
  Edge voltage_unbalance_pct, current_unbalance_pct;
  double current_unbalance_min_a = 0;
  Edge power_factor;
  double power_factor_min_a = 0;
  double nominal_frequency_hz = 0;
  Edge frequency_low_hz, frequency_high_hz;
  Edge temperature_c;
};

// The condition of `kind` (any but meter_down, which counts rounds) for
// `phase` (0-2; ignored by the meter-wide kinds).
Observation observe(AlarmKind kind, const Limits& limits, const Reading& reading, std::size_t phase);

}  // namespace runner::alarms
