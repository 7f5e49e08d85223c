#include "sim/meter_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPhaseShift = 2.0 * kPi / 3.0;  // 120 degrees between phases

// Nominal readings in raw units, and how far they drift.
constexpr double kPhaseVoltage_dv = 2300.0, kVoltageSwing_dv = 12.0;
constexpr double kCurrent_ca = 300.0, kCurrentSwing_ca = 60.0;
constexpr double kPowerFactor = 0.95, kPowerFactorSwing = 0.03;
constexpr double kFrequency_cHz = 5000.0, kFrequencySwing_cHz = 4.0;
constexpr double kTemperature_ddegC = 250.0, kTemperatureSwing_ddegC = 30.0;
constexpr double kRadiansPerStep = 0.05;
// Phase C carries a capacitive load: negative reactive power.
constexpr double kReactiveSign[kPhases] = {1.0, 1.0, -1.0};
// DI1 toggles every this many steps; DI2 is wired on.
constexpr long kDi1Period = 40;
constexpr uint16_t kDi2 = 0x0002;

// Counters start just below a 16-bit boundary (raw units), so the low words
// overflow into the high words within a few rounds. The combined counter
// (element 0) is forward plus reverse.
constexpr double kEnergyStart[kEnergyCounters] = {0, 0xFFD0, 0x0010, 0xFFF0, 0xFFF8};

// Raw units per simulated second for a power in W (or var): 0.01 kWh = 36 000 Ws.
constexpr double kEnergyUnitsPerWattSecond = 1.0 / 36000.0;

uint16_t raw(double value) {
  return static_cast<uint16_t>(std::lround(value));
}

}  // namespace

MeterModel::MeterModel(int seed) : phase_(0.7 * seed) {
  for (auto& phase : energy_) {
    for (int k = 0; k < kEnergyCounters; ++k) phase[k] = kEnergyStart[k];
    phase[0] = phase[1] + phase[2];
  }
}

void MeterModel::step(RegisterTable& regs) {
  const double t = phase_ + kRadiansPerStep * static_cast<double>(steps_);
  ++steps_;

  double voltage_v[kPhases], current_a[kPhases];
  int32_t active_w[kPowerValues] = {}, reactive_var[kPowerValues] = {}, apparent_va[kPowerValues] = {};
  double current_re = 0.0, current_im = 0.0;
  for (int p = 0; p < kPhases; ++p) {
    const double voltage_dv = kPhaseVoltage_dv + kVoltageSwing_dv * std::sin(t + p * kPhaseShift);
    const double current_ca = kCurrent_ca + kCurrentSwing_ca * std::sin(0.7 * t + p);
    const double power_factor = kPowerFactor + kPowerFactorSwing * std::sin(0.3 * t + p);
    regs[kPhaseVoltageRegister + p] = raw(voltage_dv);
    regs[kPhaseCurrentRegister + p] = raw(current_ca);
    regs[kPowerFactorRegister + p] = raw(1000.0 * power_factor);
    voltage_v[p] = voltage_dv / 10.0;
    current_a[p] = current_ca / 100.0;

    const double apparent = voltage_v[p] * current_a[p];
    const double active = apparent * power_factor;
    const double reactive = kReactiveSign[p] * apparent * std::sqrt(1.0 - power_factor * power_factor);
    active_w[p] = static_cast<int32_t>(std::lround(active));
    reactive_var[p] = static_cast<int32_t>(std::lround(reactive));
    apparent_va[p] = static_cast<int32_t>(std::lround(apparent));
    active_w[kPhases] += active_w[p];
    reactive_var[kPhases] += reactive_var[p];
    apparent_va[kPhases] += apparent_va[p];

    // Phase p's current lags its voltage, which sits p * 120 degrees behind A.
    const double angle = -p * kPhaseShift - std::acos(power_factor);
    current_re += current_ca * std::cos(angle);
    current_im += current_ca * std::sin(angle);

    const double seconds = kSecondsPerStep;
    auto& e = energy_[p];
    e[1] += std::max(active, 0.0) * seconds * kEnergyUnitsPerWattSecond;
    e[2] += std::max(-active, 0.0) * seconds * kEnergyUnitsPerWattSecond;
    e[3] += std::max(reactive, 0.0) * seconds * kEnergyUnitsPerWattSecond;
    e[4] += std::max(-reactive, 0.0) * seconds * kEnergyUnitsPerWattSecond;
    e[0] = e[1] + e[2];
  }

  // Line voltage between phases 120 degrees apart: |Ua - Ub| = sqrt(Ua^2 + Ua*Ub + Ub^2).
  for (int p = 0; p < kPhases; ++p) {
    const double a = voltage_v[p], b = voltage_v[(p + 1) % kPhases];
    regs[kLineVoltageRegister + p] = raw(10.0 * std::sqrt(a * a + a * b + b * b));
  }
  regs[kCurrentVectorSumRegister] = raw(std::hypot(current_re, current_im));

  for (int i = 0; i < kPowerValues; ++i) {
    set_pair(regs, kActivePowerRegister + 2 * i, active_w[i]);
    set_pair(regs, kReactivePowerRegister + 2 * i, reactive_var[i]);
    set_pair(regs, kApparentPowerRegister + 2 * i, apparent_va[i]);
  }
  const double total_factor = apparent_va[kPhases] > 0 ? double(active_w[kPhases]) / apparent_va[kPhases] : 1.0;
  regs[kPowerFactorRegister + kPhases] = raw(1000.0 * total_factor);

  regs[kFrequencyRegister] = raw(kFrequency_cHz + kFrequencySwing_cHz * std::sin(0.2 * t));
  regs[kTemperatureRegister] = static_cast<uint16_t>(
      static_cast<int16_t>(std::lround(kTemperature_ddegC + kTemperatureSwing_ddegC * std::sin(0.01 * t))));
  regs[kDiStateRegister] = static_cast<uint16_t>(((steps_ / kDi1Period) % 2) | kDi2);

  for (int k = 0; k < kEnergyCounters; ++k) {
    double total = 0.0;
    for (int p = 0; p < kPhases; ++p) {
      const auto counter = static_cast<int32_t>(energy_[p][k]);  // counters truncate: they never run ahead
      set_pair(regs, kPhaseEnergyRegister[p] + 2 * k, counter);
      total += counter;
    }
    set_pair(regs, kTotalEnergyRegister + 2 * k, static_cast<int32_t>(total));
  }
}

}  // namespace sim
