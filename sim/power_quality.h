// Power-quality conditions on the simulated meter's supply and load: what the
// fault switches' scenarios (a sag, a lost phase, unbalance, a falling power
// factor, an off frequency, a hot meter) do to the readings. The meter model
// applies them to its own readings, so every register stays consistent with
// the others: a phase's powers follow its voltage, current and power factor,
// the totals stay the sums of the phases, the counters integrate the power.
#pragma once

#include <array>

#include "sim/meter_registers.h"

namespace sim {

// A reading moved `weight` of the way (0 to 1) from its own value to `target`.
struct Blend {
  double target = 0.0;
  double weight = 0.0;

  double applied_to(double own) const { return own + weight * (target - own); }
};

struct QualityConditions {
  // Each phase's voltage, and the current its load draws, as a share of
  // their own (1: untouched). Power follows both.
  std::array<double, kPhases> voltage_factor{1.0, 1.0, 1.0};
  std::array<double, kPhases> current_factor{1.0, 1.0, 1.0};
  // A lost phase: no voltage, no current, no power.
  std::array<bool, kPhases> lost{};
  // The load's power factor moved towards a target; the active power at the
  // same voltage and current falls with it, the reactive power rises.
  std::array<Blend, kPhases> power_factor{};
  double frequency_factor = 1.0;
  Blend temperature_c{};
};

}  // namespace sim
