#include "sim/meter_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPhaseShift = 2.0 * kPi / 3.0;  // 120 degrees between phases
// Each phase voltage's direction (cosine, sine), p * 120 degrees behind A.
constexpr double kHalfRootThree = 0.86602540378443864676;
constexpr double kVoltageDirection[kPhases][2] = {{1.0, 0.0}, {-0.5, -kHalfRootThree}, {-0.5, kHalfRootThree}};

// Drift: nominal readings in raw units, how far they swing, and how fast.
constexpr double kPhaseVoltage_dv = 2300.0, kVoltageSwing_dv = 12.0;
constexpr double kCurrent_ca = 300.0, kCurrentSwing_ca = 60.0;
constexpr double kPowerFactor = 0.95, kPowerFactorSwing = 0.03;
constexpr double kFrequency_cHz = 5000.0, kFrequencySwing_cHz = 4.0;
constexpr double kTemperature_ddegC = 250.0, kTemperatureSwing_ddegC = 30.0;
constexpr double kRadiansPerStep = 0.05;
// DI1 toggles every this many steps.
constexpr long kDi1Period = 40;

// The daily profile: the supply's voltage swings slowly around its own
// level on each phase and sags with the load; frequency wanders a little;
// the meter warms with the room by day and with its current.
constexpr double kPhaseVoltageOffset_v[kPhases] = {0.6, -0.4, 0.2};
constexpr double kVoltageSwing_v = 1.5, kVoltageSwingPeriod_s = 5400.0, kVoltageDropAtPeak_v = 3.0;
constexpr double kFrequency_hz = 50.0, kFrequencySwing_hz = 0.03, kFrequencySwingPeriod_s = 1800.0;
constexpr double kRoomTemperature_c = 22.0, kRoomSwing_c = 4.0, kWarmestHour = 15.0, kSelfHeatingAtPeak_c = 10.0;

// DI1 is the working day's contactor (a toggle under drift); DI2 is wired on.
constexpr uint16_t kDi1 = 0x0001;
constexpr uint16_t kDi2 = 0x0002;

// Counters start just below a 16-bit boundary (raw units), so the low words
// overflow into the high words within a few rounds. The combined counter
// (element 0) is forward plus reverse.
constexpr double kEnergyStart[kEnergyCounters] = {0, 0xFFD0, 0x0010, 0xFFF0, 0xFFF8};

// Rounded to the nearest whole number, halves away from zero. std::lround
// took about 15 % of a step in glibc; std::round and a conversion do not.
int64_t rounded(double value) {
  return static_cast<int64_t>(std::round(value));
}

uint16_t raw(double value) {
  return static_cast<uint16_t>(rounded(value));
}

// A counter's whole units as the register pair holds them: counters
// truncate, so they never run ahead of the energy, and wrap at 32 bits.
int32_t counter_bits(double units) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(units)));
}

struct Powers {
  double active_w;
  double reactive_var;
  double apparent_va;
};

}  // namespace

MeterModel::MeterModel(int seed) : phase_(0.7 * seed) {
  for (auto& phase : energy_) {
    for (int k = 0; k < kEnergyCounters; ++k) phase[k] = kEnergyStart[k];
    phase[kCombinedActive] = phase[kForwardActive] + phase[kReverseActive];
  }
}

MeterModel::MeterModel(int seed, double start_s, const LoadProfileSettings& settings) : MeterModel(seed) {
  profile_.emplace(seed, settings);
  time_s_ = start_s;
}

void MeterModel::step(RegisterTable& regs) {
  step_to(time_s_ + kSecondsPerStep, regs);
}

void MeterModel::step_to(double time_s, RegisterTable& regs) {
  time_s = std::max(time_s, time_s_);
  Reading now;
  if (profile_) {
    integrate_profile(time_s);
    now = profile_at(time_s);
    apply_quality(now);
  } else {
    now = drift_at(time_s);
    apply_quality(now);
    // Drift holds each step's readings for the step's time.
    const double seconds = time_s - time_s_;
    for (int p = 0; p < kPhases; ++p) {
      const PhaseLoad& load = now.phases[p];
      const double apparent = load.voltage_v * load.current_a;
      add_energy(energy_[p], apparent * load.power_factor,
                 kReactiveSign[p] * apparent * std::sqrt(1.0 - load.power_factor * load.power_factor), seconds);
    }
  }
  time_s_ = time_s;
  write(now, regs);
}

MeterModel::Reading MeterModel::drift_at(double time_s) const {
  // Step n (from 0) ends at (n + 1) x kSecondsPerStep.
  const double steps_before = time_s / kSecondsPerStep - 1.0;
  const double t = phase_ + kRadiansPerStep * steps_before;
  Reading reading{};
  for (int p = 0; p < kPhases; ++p) {
    reading.phases[p] = {(kPhaseVoltage_dv + kVoltageSwing_dv * std::sin(t + p * kPhaseShift)) / 10.0,
                         (kCurrent_ca + kCurrentSwing_ca * std::sin(0.7 * t + p)) / 100.0,
                         kPowerFactor + kPowerFactorSwing * std::sin(0.3 * t + p)};
  }
  reading.frequency_hz = (kFrequency_cHz + kFrequencySwing_cHz * std::sin(0.2 * t)) / 100.0;
  reading.temperature_c = (kTemperature_ddegC + kTemperatureSwing_ddegC * std::sin(0.01 * t)) / 10.0;
  const auto steps = static_cast<long>(rounded(time_s / kSecondsPerStep));
  reading.di_state = static_cast<uint16_t>(((steps / kDi1Period) % 2) | kDi2);
  return reading;
}

const LoadProfile::Cell& MeterModel::cell_at(int64_t index) {
  if (index != cell_index_) {
    cell_ = profile_->cell(index);
    cell_index_ = index;
  }
  return cell_;
}

MeterModel::Reading MeterModel::profile_at(double time_s) {
  const LoadProfile::Cell& cell = cell_at(LoadProfile::cell_index(time_s));
  Reading reading{};
  // sin(x + p * 120 degrees) from sin x and cos x: one sine for all phases.
  const double x = 2.0 * kPi * time_s / kVoltageSwingPeriod_s + phase_;
  const double sin_x = std::sin(x), cos_x = std::cos(x);
  for (int p = 0; p < kPhases; ++p) {
    const double swing = sin_x * kVoltageDirection[p][0] - cos_x * kVoltageDirection[p][1];
    const double voltage = LoadProfile::kNominalVoltage_v + kPhaseVoltageOffset_v[p] + kVoltageSwing_v * swing -
                           kVoltageDropAtPeak_v * cell.load;
    const double power_factor = cell.power_factor[p];
    reading.phases[p] = {voltage, cell.active_w[p] / (voltage * power_factor), power_factor};
  }
  reading.frequency_hz =
      kFrequency_hz + kFrequencySwing_hz * std::sin(2.0 * kPi * time_s / kFrequencySwingPeriod_s + phase_);
  reading.temperature_c = kRoomTemperature_c +
                          kRoomSwing_c * std::cos(2.0 * kPi * (profile_->local_hour(time_s) - kWarmestHour) / 24.0) +
                          kSelfHeatingAtPeak_c * cell.load;
  reading.di_state = static_cast<uint16_t>((cell.working ? kDi1 : 0) | kDi2);
  return reading;
}

void MeterModel::integrate_profile(double to_s) {
  for (double t = time_s_; t < to_s;) {
    const int64_t index = LoadProfile::cell_index(t);
    const double end = std::min(static_cast<double>((index + 1) * LoadProfile::kCellSeconds), to_s);
    const LoadProfile::Cell& cell = cell_at(index);
    for (int p = 0; p < kPhases; ++p) {
      double active = cell.active_w[p];
      double reactive = LoadProfile::reactive_var(cell, p);
      if (quality_.lost[p]) {
        active = reactive = 0.0;
      } else {
        // At any voltage the load's current is its power over voltage and
        // power factor: the conditions scale the powers by their factors.
        const double own_pf = cell.power_factor[p];
        const double pf = quality_.power_factor[p].applied_to(own_pf);
        const double scale = quality_.voltage_factor[p] * quality_.current_factor[p];
        if (pf != own_pf || scale != 1.0) {
          const double apparent = scale * active / own_pf;
          active = apparent * pf;
          reactive = kReactiveSign[p] * apparent * std::sqrt(1.0 - pf * pf);
        }
      }
      add_energy(energy_[p], active, reactive, end - t);
    }
    t = end;
  }
}

void MeterModel::apply_quality(Reading& reading) const {
  for (int p = 0; p < kPhases; ++p) {
    PhaseLoad& load = reading.phases[p];
    if (quality_.lost[p]) {
      // Nothing flows; an idle phase reads a power factor of 1.
      load = {0.0, 0.0, 1.0};
      continue;
    }
    load.voltage_v *= quality_.voltage_factor[p];
    load.current_a *= quality_.current_factor[p];
    load.power_factor = quality_.power_factor[p].applied_to(load.power_factor);
  }
  reading.frequency_hz *= quality_.frequency_factor;
  reading.temperature_c = quality_.temperature_c.applied_to(reading.temperature_c);
}

void MeterModel::write(const Reading& reading, RegisterTable& regs) const {
  int32_t active_w[kPowerValues] = {}, reactive_var[kPowerValues] = {}, apparent_va[kPowerValues] = {};
  double current_re = 0.0, current_im = 0.0;
  for (int p = 0; p < kPhases; ++p) {
    const PhaseLoad& load = reading.phases[p];
    regs[kPhaseVoltageRegister + p] = raw(10.0 * load.voltage_v);
    regs[kPhaseCurrentRegister + p] = raw(100.0 * load.current_a);
    regs[kPowerFactorRegister + p] = raw(1000.0 * load.power_factor);

    const double apparent = load.voltage_v * load.current_a;
    const double sine = std::sqrt(1.0 - load.power_factor * load.power_factor);
    active_w[p] = static_cast<int32_t>(rounded(apparent * load.power_factor));
    reactive_var[p] = static_cast<int32_t>(rounded(kReactiveSign[p] * apparent * sine));
    apparent_va[p] = static_cast<int32_t>(rounded(apparent));
    active_w[kPhases] += active_w[p];
    reactive_var[kPhases] += reactive_var[p];
    apparent_va[kPhases] += apparent_va[p];

    // Phase p's current lags its voltage by the power factor's angle (leads
    // it on a capacitive phase), and the voltage sits p * 120 degrees behind
    // A: the current's direction is the voltage's turned back by that angle,
    // whose cosine is the power factor.
    const double lag_re = load.power_factor, lag_im = -kReactiveSign[p] * sine;
    const double current_ca = 100.0 * load.current_a;
    current_re += current_ca * (kVoltageDirection[p][0] * lag_re - kVoltageDirection[p][1] * lag_im);
    current_im += current_ca * (kVoltageDirection[p][0] * lag_im + kVoltageDirection[p][1] * lag_re);
  }

  // Line voltage between phases 120 degrees apart: |Ua - Ub| = sqrt(Ua^2 + Ua*Ub + Ub^2).
  for (int p = 0; p < kPhases; ++p) {
    const double a = reading.phases[p].voltage_v, b = reading.phases[(p + 1) % kPhases].voltage_v;
    regs[kLineVoltageRegister + p] = raw(10.0 * std::sqrt(a * a + a * b + b * b));
  }
  regs[kCurrentVectorSumRegister] = raw(std::sqrt(current_re * current_re + current_im * current_im));

  for (int i = 0; i < kPowerValues; ++i) {
    set_pair(regs, kActivePowerRegister + 2 * i, active_w[i]);
    set_pair(regs, kReactivePowerRegister + 2 * i, reactive_var[i]);
    set_pair(regs, kApparentPowerRegister + 2 * i, apparent_va[i]);
  }
  const double total_factor = apparent_va[kPhases] > 0 ? double(active_w[kPhases]) / apparent_va[kPhases] : 1.0;
  regs[kPowerFactorRegister + kPhases] = raw(1000.0 * total_factor);

  regs[kFrequencyRegister] = raw(100.0 * reading.frequency_hz);
  regs[kTemperatureRegister] = static_cast<uint16_t>(static_cast<int16_t>(rounded(10.0 * reading.temperature_c)));
  regs[kDiStateRegister] = reading.di_state;

  for (int k = 0; k < kEnergyCounters; ++k) {
    for (int p = 0; p < kPhases; ++p) set_pair(regs, kPhaseEnergyRegister[p] + 2 * k, counter_bits(energy_[p][k]));
    set_pair(regs, kTotalEnergyRegister + 2 * k, counter_bits(total_of(energy_, k)));
  }
}

}  // namespace sim
