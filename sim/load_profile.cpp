#include "sim/load_profile.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerHour = 3600.0;

// The working day in local standard time: the load ramps up from 06:30 for
// an hour and a half, holds, dips by 15 % around noon, and ramps down for
// two hours from 17:00. Each meter keeps its own hours, up to half an hour
// earlier or later.
constexpr double kDayStart_h = 6.5, kRampUp_h = 1.5;
constexpr double kDayEnd_h = 17.0, kRampDown_h = 2.0;
constexpr double kLunchFrom_h = 11.75, kLunchTo_h = 13.25, kLunchDip = 0.15;
constexpr double kShiftSwing_h = 0.5;
// How much of the working-day load runs, Monday to Sunday.
constexpr double kDayScale[7] = {1.0, 1.0, 1.0, 1.0, 1.0, 0.40, 0.25};
// 1970-01-01, day 0 of the epoch, was a Thursday (Monday is 0).
constexpr int64_t kEpochWeekday = 3;
// The working day's load counts as switched on above this share of it.
constexpr double kWorkingShare = 0.5;

// Each phase's load, varied by meter and phase within these bounds: the
// night load as a share of the peak current, the peak current (secondary;
// a 5 A transformer), the power factor at night and at the peak.
constexpr double kBaseShare = 0.20, kBaseShareSwing = 0.05;
constexpr double kPeakCurrent_a = 4.0, kPeakCurrentSwing_a = 0.4;
constexpr double kBasePowerFactor = 0.91, kBasePowerFactorSwing = 0.01;
constexpr double kPeakPowerFactor = 0.96, kPeakPowerFactorSwing = 0.015;
// Minute-to-minute noise on each phase's current.
constexpr double kNoise = 0.03;

// splitmix64's finaliser: a well-spread 64-bit hash, the same on every
// platform, so a meter's load depends on its seed and the time only.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A number from -1 to 1 for a key.
double spread(uint64_t key) {
  return static_cast<double>(mix(key) >> 11) * 0x1.0p-52 - 1.0;
}

uint64_t key(uint64_t seed, uint64_t what, uint64_t index = 0) {
  return mix(seed ^ mix(what ^ mix(index)));
}

// 0 before the start of a ramp, 1 after its end, a half cosine between.
double ease(double x) {
  return 0.5 - 0.5 * std::cos(kPi * std::clamp(x, 0.0, 1.0));
}

// The working day's load at local hour `h`, 0 to 1.
double day_shape(double h, double shift_h) {
  const double up = ease((h - kDayStart_h - shift_h) / kRampUp_h);
  const double down = ease((h - kDayEnd_h - shift_h) / kRampDown_h);
  double shape = up * (1.0 - down);
  if (h > kLunchFrom_h && h < kLunchTo_h) {
    shape *= 1.0 - kLunchDip * (0.5 - 0.5 * std::cos(2.0 * kPi * (h - kLunchFrom_h) / (kLunchTo_h - kLunchFrom_h)));
  }
  return shape;
}

// Division and remainder rounded towards minus infinity: times before the
// epoch fall on the right day too.
int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

int64_t floor_mod(int64_t a, int64_t b) {
  return a - b * floor_div(a, b);
}

}  // namespace

LoadProfile::LoadProfile(int seed, const LoadProfileSettings& settings)
    : seed_(static_cast<uint64_t>(static_cast<int64_t>(seed))), utc_offset_s_(settings.utc_offset_s) {
  shift_h_ = kShiftSwing_h * spread(key(seed_, 1));
  for (int p = 0; p < kPhases; ++p) {
    const uint64_t salt = 16 * (static_cast<uint64_t>(p) + 1);
    phases_[p] = {kBaseShare + kBaseShareSwing * spread(key(seed_, salt + 1)),
                  kPeakCurrent_a + kPeakCurrentSwing_a * spread(key(seed_, salt + 2)),
                  kBasePowerFactor + kBasePowerFactorSwing * spread(key(seed_, salt + 3)),
                  kPeakPowerFactor + kPeakPowerFactorSwing * spread(key(seed_, salt + 4))};
  }
}

int64_t LoadProfile::cell_index(double time_s) {
  return static_cast<int64_t>(std::floor(time_s / kCellSeconds));
}

double LoadProfile::local_hour(double time_s) const {
  const double local_s = time_s + utc_offset_s_;
  return (local_s - kSecondsPerDay * std::floor(local_s / kSecondsPerDay)) / kSecondsPerHour;
}

LoadProfile::Cell LoadProfile::cell(int64_t index) const {
  // The minute's load is the shape at its middle.
  const int64_t middle_s = index * kCellSeconds + kCellSeconds / 2;
  const int64_t local_s = middle_s + utc_offset_s_;
  const int64_t day = floor_div(local_s, static_cast<int64_t>(kSecondsPerDay));
  const auto weekday = static_cast<std::size_t>(floor_mod(day + kEpochWeekday, 7));
  const double hour = static_cast<double>(local_s - day * static_cast<int64_t>(kSecondsPerDay)) / kSecondsPerHour;
  const double working_day = day_shape(hour, shift_h_);
  const double on = working_day * kDayScale[weekday];

  Cell cell;
  cell.working = kDayScale[weekday] == 1.0 && working_day >= kWorkingShare;
  for (int p = 0; p < kPhases; ++p) {
    const PhaseShape& shape = phases_[p];
    const double noise = 1.0 + kNoise * spread(key(seed_, static_cast<uint64_t>(p) + 1, static_cast<uint64_t>(index)));
    const double share = (shape.base_share + (1.0 - shape.base_share) * on) * noise;
    const double power_factor = shape.base_power_factor + (shape.peak_power_factor - shape.base_power_factor) * on;
    cell.active_w[p] = kNominalVoltage_v * share * shape.peak_current_a * power_factor;
    cell.power_factor[p] = power_factor;
    cell.load += share / kPhases;
  }
  return cell;
}

double LoadProfile::reactive_var(const Cell& cell, int phase) {
  const double pf = cell.power_factor[phase];
  return kReactiveSign[phase] * cell.active_w[phase] * std::sqrt(1.0 - pf * pf) / pf;
}

EnergyTable LoadProfile::energy_between(double from_s, double to_s) const {
  EnergyTable energy{};
  for (double t = from_s; t < to_s;) {
    const int64_t index = cell_index(t);
    const double end = std::min(static_cast<double>((index + 1) * kCellSeconds), to_s);
    const Cell c = cell(index);
    for (int p = 0; p < kPhases; ++p) add_energy(energy[p], c.active_w[p], reactive_var(c, p), end - t);
    t = end;
  }
  return energy;
}

}  // namespace sim
