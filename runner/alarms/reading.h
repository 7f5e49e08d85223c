// One polling round of one meter, as the alarms read it: the values at the
// meter's full resolution (scaled by its PT/CT ratios), indexed by phase a, b,
// c. A round abandoned after a line error has `completed` false and no
// values. A value the round did not yield is NaN, and a condition that needs
// it is left as it stands.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "runner/alarms/alarm_kinds.h"

namespace runner::alarms {

inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

struct Reading {
  int64_t time_ms = 0;  // when the round ended; the alarms' only clock
  bool completed = false;
  std::array<double, kPhaseCount> voltage_v{kNoValue, kNoValue, kNoValue};  // phase to neutral
  std::array<double, kPhaseCount> current_a{kNoValue, kNoValue, kNoValue};
  std::array<double, kPhaseCount> power_factor{kNoValue, kNoValue, kNoValue};  // signed as the meter reports it
  double frequency_hz = kNoValue;
  double temperature_c = kNoValue;  // the neutral terminal's
};

}  // namespace runner::alarms
