// The fixed register table served with --static: plausible readings of a
// lightly loaded line, chosen so that the 32-bit pairs carry high words
// (0x0001, and 0xFFFF for negatives) and a low word of 0xFFFF. Tests derive
// the views they expect from this table.
#pragma once

#include "sim/meter_registers.h"

namespace sim {

constexpr RegisterTable make_static_registers() {
  RegisterTable r{};
  r[kPtRatioRegister] = kDefaultPtRatio;
  r[kCtRatioRegister] = kDefaultCtRatio;
  r[kTemperatureRegister] = 253;  // 25.3 degC

  const uint16_t phase_voltage_dv[kPhases] = {2301, 2298, 2305};
  const uint16_t line_voltage_dv[kPhases] = {3985, 3990, 3978};
  const uint16_t phase_current_ca[kPhases] = {312, 298, 305};
  for (int p = 0; p < kPhases; ++p) {
    r[kPhaseVoltageRegister + p] = phase_voltage_dv[p];
    r[kLineVoltageRegister + p] = line_voltage_dv[p];
    r[kPhaseCurrentRegister + p] = phase_current_ca[p];
  }
  r[kCurrentVectorSumRegister] = 12;

  const int32_t active_w[kPowerValues] = {689, 653, 671, 2013};
  const int32_t reactive_var[kPowerValues] = {121, -85, 96, 132};
  const int32_t apparent_va[kPowerValues] = {700, 659, 678, 2037};
  const uint16_t power_factor_milli[kPowerValues] = {984, 991, 990, 988};
  for (int i = 0; i < kPowerValues; ++i) {
    set_pair(r, kActivePowerRegister + 2 * i, active_w[i]);
    set_pair(r, kReactivePowerRegister + 2 * i, reactive_var[i]);
    set_pair(r, kApparentPowerRegister + 2 * i, apparent_va[i]);
    r[kPowerFactorRegister + i] = power_factor_milli[i];
  }
  r[kDiStateRegister] = 0x0005;  // DI1 and DI3 set
  r[kFrequencyRegister] = 4998;  // 49.98 Hz

  // 0.01 kWh / 0.01 kvarh: combined, forward, reverse active; forward, reverse reactive.
  const int32_t total_energy[kEnergyCounters] = {74565, 74400, 165, 8250, 1203};
  const int32_t phase_energy[kPhases][kEnergyCounters] = {
      {70000, 69950, 50, 2750, 400},    // 0x0001 0x1170
      {131071, 131000, 71, 2700, 400},  // 0x0001 0xFFFF
      {65536, 65500, 36, 2800, 403},    // 0x0001 0x0000
  };
  for (int k = 0; k < kEnergyCounters; ++k) {
    set_pair(r, kTotalEnergyRegister + 2 * k, total_energy[k]);
    for (int p = 0; p < kPhases; ++p) set_pair(r, kPhaseEnergyRegister[p] + 2 * k, phase_energy[p][k]);
  }
  return r;
}

constexpr RegisterTable kStaticRegisters = make_static_registers();

}  // namespace sim
