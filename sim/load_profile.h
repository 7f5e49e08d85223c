// The daily load of a simulated meter on a simulated clock: a night base
// load, a working-day peak from morning to evening with a dip at noon,
// Saturdays and Sundays lower, each phase and each meter (by its seed) a
// little different, and a few percent of noise from minute to minute.
//
// Power holds still for a simulated minute (a cell) and the values depend on
// the seed and the time only: the energy a meter counts between any two
// times is a sum of whole and part minutes of known power, so tests can
// compare a report's energy with the exact integral (energy_between), and
// any two runs over the same times agree.
#pragma once

#include <array>
#include <cstdint>

#include "sim/energy_counters.h"
#include "sim/meter_registers.h"

namespace sim {

// The sign of each phase's reactive power: phase C carries a capacitive load.
constexpr double kReactiveSign[kPhases] = {1.0, 1.0, -1.0};

struct LoadProfileSettings {
  // The offset from UTC of the clock that the working day keeps, in seconds
  // (3600 for Central European Time). Daylight saving is not followed: the
  // load keeps standard time all year.
  int utc_offset_s = 0;
};

class LoadProfile {
 public:
  static constexpr int kCellSeconds = 60;
  // The voltage that the profile's powers are reckoned at.
  static constexpr double kNominalVoltage_v = 230.0;

  // One minute's load.
  struct Cell {
    std::array<double, kPhases> active_w{};      // secondary W, never negative
    std::array<double, kPhases> power_factor{};  // inductive on A and B, capacitive on C
    double load = 0.0;                           // the phases' mean current as a share of their peak
    bool working = false;                        // the working day's load is switched on
  };

  explicit LoadProfile(int seed = 0, const LoadProfileSettings& settings = {});

  // The minute that holds `time_s` (seconds since the epoch), and its load.
  static int64_t cell_index(double time_s);
  Cell cell(int64_t index) const;
  // A phase's reactive power in the minute, from its active power and
  // power factor.
  static double reactive_var(const Cell& cell, int phase);

  // What each phase's counters gain from `from_s` to `to_s` (seconds since
  // the epoch; nothing when `to_s` is not later), unrounded raw units.
  EnergyTable energy_between(double from_s, double to_s) const;

  // The local standard time of day at `time_s`, in hours (0 to 24).
  double local_hour(double time_s) const;

 private:
  struct PhaseShape {
    double base_share;  // night load, as a share of the peak current
    double peak_current_a;
    double base_power_factor;
    double peak_power_factor;
  };
  uint64_t seed_;
  int utc_offset_s_;
  double shift_h_;  // when this meter's working day starts and ends, against the others'
  std::array<PhaseShape, kPhases> phases_{};
};

}  // namespace sim
