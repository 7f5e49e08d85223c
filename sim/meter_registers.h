// The simulated meter's register map: holding registers 0 to 99, the block
// that the meter's Modbus map covers, in the meter's own raw units.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

constexpr int kRegisterCount = 100;
using RegisterTable = std::array<uint16_t, kRegisterCount>;

// Settings: the voltage (PT) and current (CT) transformer ratios. Writable;
// every other register is a measurement.
constexpr int kPtRatioRegister = 14;
constexpr int kCtRatioRegister = 15;
constexpr uint16_t kDefaultPtRatio = 1;
constexpr uint16_t kDefaultCtRatio = 40;

constexpr int kPhases = 3;
constexpr int kPowerValues = 4;     // A, B, C, total
constexpr int kEnergyCounters = 5;  // combined, forward, reverse active; forward, reverse reactive

// Measurements. A 32-bit value is a pair of registers, the high word first.
constexpr int kTemperatureRegister = 16;       // int16, 0.1 degC
constexpr int kPhaseVoltageRegister = 20;      // 3 x 0.1 V: A, B, C
constexpr int kLineVoltageRegister = 23;       // 3 x 0.1 V: AB, BC, CA
constexpr int kPhaseCurrentRegister = 26;      // 3 x 0.01 A
constexpr int kCurrentVectorSumRegister = 29;  // 0.01 A
constexpr int kActivePowerRegister = 30;       // 4 pairs, W, signed
constexpr int kReactivePowerRegister = 38;     // 4 pairs, var, signed (negative: capacitive)
constexpr int kApparentPowerRegister = 46;     // 4 pairs, VA
constexpr int kPowerFactorRegister = 54;       // 4 x 0.001
constexpr int kDiStateRegister = 58;           // bit 0..3 = DI1..DI4
constexpr int kFrequencyRegister = 59;         // 0.01 Hz
constexpr int kTotalEnergyRegister = 60;       // 5 pairs: 0.01 kWh (active), 0.01 kvarh (reactive)
constexpr int kPhaseEnergyRegister[kPhases] = {70, 80, 90};

constexpr void set_pair(RegisterTable& regs, int first, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  regs[first] = static_cast<uint16_t>(bits >> 16);
  regs[first + 1] = static_cast<uint16_t>(bits & 0xFFFFu);
}

constexpr int32_t get_pair(const RegisterTable& regs, int first) {
  return static_cast<int32_t>(static_cast<uint32_t>(regs[first]) << 16 | regs[first + 1]);
}

// A meter's table before its first measurement: the ratios at their
// defaults, everything else 0.
constexpr RegisterTable registers_with_default_ratios() {
  RegisterTable regs{};
  regs[kPtRatioRegister] = kDefaultPtRatio;
  regs[kCtRatioRegister] = kDefaultCtRatio;
  return regs;
}

}  // namespace sim
