// Changing readings for the simulated meter: a three-phase load whose
// voltages, currents and power factors drift slowly, with powers, the current
// vector sum and the energy counters derived from them. One step per read
// request served; the values depend on the step count only, so a run is
// repeatable.
#pragma once

#include <array>
#include <cstdint>

#include "sim/meter_registers.h"

namespace sim {

class MeterModel {
 public:
  // `seed` shifts the phase of the drift, so meters on one line differ.
  explicit MeterModel(int seed = 0);

  // Advances one step and writes every measurement register. The ratio
  // registers, and the registers the meter does not use, are left alone.
  void step(RegisterTable& regs);

  // Simulated time per step: the counters run fast enough that a few polling
  // rounds carry their low words across 0xFFFF.
  static constexpr double kSecondsPerStep = 120.0;

 private:
  long steps_ = 0;
  double phase_;
  // Energy counters in their raw unit (0.01 kWh, 0.01 kvarh), per phase; they
  // only ever rise. The totals are the sums of the phases.
  std::array<std::array<double, kEnergyCounters>, kPhases> energy_;
};

}  // namespace sim
