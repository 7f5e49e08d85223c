// The fixed Modbus polling cycle of the meter: one round is eleven reads of
// 83 registers in all, each copied raw into its place in the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adw300/record.h"

struct PollStep {
  int step;                   // value of step_ while this block's answer is awaited
  uint16_t first_register;    // the block read at this step
  uint16_t words;             // registers in the block, copied raw
  uint16_t record_offset;     // where the block lands in the record
};

constexpr PollStep kPollSteps[] = {
    {11, 14, 2, offsetof(AcrelADW300_Data_t, pt_ratio)},
    {12, 16, 1, offsetof(AcrelADW300_Data_t, temperature_n)},
    {13, 20, 10, offsetof(AcrelADW300_Data_t, phase_voltage)},
    {14, 30, 24, offsetof(AcrelADW300_Data_t, active_power)},
    {15, 54, 4, offsetof(AcrelADW300_Data_t, power_factor)},
    {16, 58, 1, offsetof(AcrelADW300_Data_t, di_state)},
    {17, 59, 1, offsetof(AcrelADW300_Data_t, frequency)},
    {18, 60, 10, offsetof(AcrelADW300_Data_t, total_energy)},
    {19, 70, 10, offsetof(AcrelADW300_Data_t, phase_a_energy)},
    {20, 80, 10, offsetof(AcrelADW300_Data_t, phase_b_energy)},
    {21, 90, 10, offsetof(AcrelADW300_Data_t, phase_c_energy)},
};

constexpr std::size_t kPollStepCount = sizeof kPollSteps / sizeof kPollSteps[0];
constexpr int kFirstPollStep = kPollSteps[0].step;
constexpr int kLastPollStep = kPollSteps[kPollStepCount - 1].step;

constexpr const PollStep* find_poll_step(int step) {
  return step >= kFirstPollStep && step <= kLastPollStep ? &kPollSteps[step - kFirstPollStep] : nullptr;
}

namespace polling_detail {
constexpr bool steps_are_consistent() {
  std::size_t registers = 0;
  for (std::size_t i = 0; i < kPollStepCount; ++i) {
    const PollStep& s = kPollSteps[i];
    if (s.step != kFirstPollStep + static_cast<int>(i)) return false;
    // Register r of a block lands 2 bytes after register r-1 of that block.
    if (s.record_offset + 2u * s.words > offsetof(AcrelADW300_Data_t, update_time)) return false;
    if (i > 0) {
      const PollStep& prev = kPollSteps[i - 1];
      if (s.first_register < prev.first_register + prev.words) return false;
      // Consecutive registers are consecutive words in the record.
      if (s.first_register == prev.first_register + prev.words &&
          s.record_offset != prev.record_offset + 2u * prev.words)
        return false;
    }
    registers += s.words;
  }
  return registers == 83;
}
}  // namespace polling_detail

static_assert(polling_detail::steps_are_consistent(), "polling table must tile the record's 83 registers");
static_assert(kPollStepCount == 11, "a round is eleven requests");
