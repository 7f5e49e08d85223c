// The registers the server answers for: exactly those a polling round reads
// (kPollSteps), at the meter's own addresses, so that a SCADA system set up
// for this meter model reads the gateway as it would read the meter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "adw300/polling_cycle.h"

namespace runner::modbus_tcp {

namespace register_map_detail {
constexpr std::size_t span() {
  std::size_t end = 0;
  for (const PollStep& step : kPollSteps) {
    if (step.first_register + step.words > end) end = step.first_register + step.words;
  }
  return end;
}
}  // namespace register_map_detail

// One past the highest register a round reads: a round's words are kept by
// address below it.
constexpr std::size_t kRegisterSpan = register_map_detail::span();

namespace register_map_detail {
constexpr std::array<bool, kRegisterSpan> served() {
  std::array<bool, kRegisterSpan> served{};
  for (const PollStep& step : kPollSteps) {
    for (std::size_t r = step.first_register; r < step.first_register + step.words; ++r) served[r] = true;
  }
  return served;
}
}  // namespace register_map_detail

// By address: whether a round reads the register.
constexpr std::array<bool, kRegisterSpan> kServedRegisters = register_map_detail::served();

// Whether a round reads every register of [first, first + count).
constexpr bool all_served(uint32_t first, uint32_t count) {
  if (first + count > kRegisterSpan) return false;
  for (uint32_t r = first; r < first + count; ++r) {
    if (!kServedRegisters[r]) return false;
  }
  return true;
}

}  // namespace runner::modbus_tcp
