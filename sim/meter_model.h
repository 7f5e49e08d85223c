// Changing readings for the simulated meter, on a simulated clock. Two kinds
// of load drive it:
// - drift (MeterModel(seed)): voltages, currents and power factors drift
//   slowly with the step; one step is kSecondsPerStep of simulated time, so
//   a few polling rounds carry the counters' low words across 0xFFFF. The
//   simulated meter on a line steps once per read request served.
// - the daily load profile (MeterModel(seed, start, settings), see
//   load_profile.h), on a clock that the caller sets with step_to: months of
//   rounds in seconds, in-process.
// Either way the powers, the current vector sum and the totals follow from
// each phase's voltage, current and power factor, the counters integrate the
// power over simulated time, and the values depend on the seed and the
// times stepped to only, so a run is repeatable. Power-quality conditions
// (power_quality.h) apply on top of the load's own readings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/energy_counters.h"
#include "sim/load_profile.h"
#include "sim/meter_registers.h"
#include "sim/power_quality.h"

namespace sim {

class MeterModel {
 public:
  // Drift; `seed` shifts its phase, so meters on one line differ. The clock
  // starts at 0.
  explicit MeterModel(int seed = 0);
  // The daily load profile of meter `seed`, the clock at `start_s` (seconds
  // since the epoch).
  MeterModel(int seed, double start_s, const LoadProfileSettings& settings = {});

  // Advances the clock by kSecondsPerStep; see step_to.
  void step(RegisterTable& regs);
  // Advances the clock to `time_s` (an earlier time leaves it where it is),
  // integrating the power over the time in between, and writes every
  // measurement register as the meter reads at that time. The ratio
  // registers, and the registers the meter does not use, are left alone.
  void step_to(double time_s, RegisterTable& regs);

  // The conditions in force from the next step on (none: the load's own
  // readings).
  void set_quality(const QualityConditions& quality) { quality_ = quality; }

  double time_s() const { return time_s_; }
  // The counters as the model keeps them, unrounded; a register holds the
  // whole units.
  const EnergyTable& energy() const { return energy_; }
  // The load profile followed, for the exact energy between two times
  // (LoadProfile::energy_between); empty for drift.
  const std::optional<LoadProfile>& profile() const { return profile_; }

  static constexpr double kSecondsPerStep = 120.0;

 private:
  struct PhaseLoad {
    double voltage_v;
    double current_a;
    double power_factor;
  };
  struct Reading {
    std::array<PhaseLoad, kPhases> phases;
    double frequency_hz;
    double temperature_c;
    uint16_t di_state;
  };

  Reading drift_at(double time_s) const;
  Reading profile_at(double time_s);
  // The profile's energy from the clock's time to `to_s`, under the
  // conditions in force.
  void integrate_profile(double to_s);
  const LoadProfile::Cell& cell_at(int64_t index);
  void apply_quality(Reading& reading) const;
  void write(const Reading& reading, RegisterTable& regs) const;

  double phase_;  // seed-dependent offset of the slow swings
  std::optional<LoadProfile> profile_;
  double time_s_ = 0.0;
  EnergyTable energy_{};
  QualityConditions quality_;
  // The profile's minute last looked at.
  int64_t cell_index_ = INT64_MIN;
  LoadProfile::Cell cell_;
};

}  // namespace sim
