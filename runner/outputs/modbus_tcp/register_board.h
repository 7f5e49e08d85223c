// A RegisterSource that the gateway fills: the meters' unit ids are fixed when
// it is made, and each polling thread publishes a meter's round by swapping
// one pointer under a lock held only for that swap (readers copy the pointer
// under the same lock), so neither side waits on the other's work.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runner/outputs/modbus_tcp/register_source.h"

namespace runner::modbus_tcp {

class RegisterBoard final : public RegisterSource {
 public:
  // Unit ids 1-247 (the slave ids a Modbus line can have), each once; throws
  // std::invalid_argument otherwise.
  explicit RegisterBoard(const std::vector<uint8_t>& units);

  // The unit's newly completed round; throws std::invalid_argument for a unit
  // the board was not made with.
  void publish(uint8_t unit, std::shared_ptr<const UnitRegisters> registers);

  UnitLookup lookup(uint8_t unit) const override;
  std::optional<uint8_t> sole_unit() const override;

 private:
  static constexpr int kNoSlot = -1;
  std::array<int, 256> slot_of_unit_;
  std::optional<uint8_t> sole_unit_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const UnitRegisters>> latest_;  // by slot
};

}  // namespace runner::modbus_tcp
