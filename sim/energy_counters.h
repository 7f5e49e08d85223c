// The simulated meter's energy counters as the model keeps them: for each
// phase, the five counters of the register map (combined, forward and
// reverse active; forward and reverse reactive) in the registers' raw unit,
// 0.01 kWh or 0.01 kvarh on the transformers' secondary side, unrounded. A
// counter register holds the whole units.
#pragma once

#include <array>

#include "sim/meter_registers.h"

namespace sim {

using PhaseEnergy = std::array<double, kEnergyCounters>;
using EnergyTable = std::array<PhaseEnergy, kPhases>;

// The counters' order in the register map.
enum EnergyCounter { kCombinedActive, kForwardActive, kReverseActive, kForwardReactive, kReverseReactive };

// 0.01 kWh = 36 000 Ws: raw units per watt-second (or var-second).
constexpr double kEnergyUnitsPerWattSecond = 1.0 / 36000.0;

// Adds `seconds` of a phase's active and reactive power to its counters:
// forward for a positive power, reverse for a negative one; the combined
// counter is forward plus reverse active.
inline void add_energy(PhaseEnergy& counters, double active_w, double reactive_var, double seconds) {
  const double units = seconds * kEnergyUnitsPerWattSecond;
  if (active_w >= 0.0) {
    counters[kForwardActive] += active_w * units;
  } else {
    counters[kReverseActive] -= active_w * units;
  }
  if (reactive_var >= 0.0) {
    counters[kForwardReactive] += reactive_var * units;
  } else {
    counters[kReverseReactive] -= reactive_var * units;
  }
  counters[kCombinedActive] = counters[kForwardActive] + counters[kReverseActive];
}

// A counter summed over the phases.
inline double total_of(const EnergyTable& table, int counter) {
  double total = 0.0;
  for (const PhaseEnergy& phase : table) total += phase[static_cast<std::size_t>(counter)];
  return total;
}

}  // namespace sim
