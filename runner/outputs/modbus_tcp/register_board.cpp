/*
 * Fixes a slot for each unit id at construction and keeps each slot's latest round as a shared
 * pointer. publish replaces that pointer and lookup copies it out.
 */
#include "runner/outputs/modbus_tcp/register_board.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace runner::modbus_tcp {

namespace {
constexpr int kMaxUnit = 247;
}

RegisterBoard::RegisterBoard(const std::vector<uint8_t>& units) : latest_(units.size()) {
  slot_of_unit_.fill(kNoSlot);
  for (std::size_t slot = 0; slot < units.size(); ++slot) {
    const uint8_t unit = units[slot];
    // For units {3, 5}, slot_of_unit_[3] is 0 and slot_of_unit_[5] is 1. Unit 0 and ids above 247
    // are refused.
    if (unit < 1 || unit > kMaxUnit) throw std::invalid_argument("unit id " + std::to_string(unit) + " is not 1-247");
    if (slot_of_unit_[unit] != kNoSlot) throw std::invalid_argument("unit id " + std::to_string(unit) + " twice");
    slot_of_unit_[unit] = static_cast<int>(slot);
  }
  if (units.size() == 1) sole_unit_ = units.front();
}

void RegisterBoard::publish(uint8_t unit, std::shared_ptr<const UnitRegisters> registers) {
  // slot_of_unit_ is written only in the constructor, so it is read without the lock.
  const int slot = slot_of_unit_[unit];
  if (slot == kNoSlot) throw std::invalid_argument("no meter has unit id " + std::to_string(unit));
  std::lock_guard<std::mutex> lock(mutex_);
  latest_[static_cast<std::size_t>(slot)].swap(registers);
  // The previous round is released here, outside the lock.
}

UnitLookup RegisterBoard::lookup(uint8_t unit) const {
  const int slot = slot_of_unit_[unit];
  // An unknown unit returns exists false without taking the lock.
  if (slot == kNoSlot) return {};
  std::lock_guard<std::mutex> lock(mutex_);
  return {true, latest_[static_cast<std::size_t>(slot)]};
}

std::optional<uint8_t> RegisterBoard::sole_unit() const {
  return sole_unit_;
}

}  // namespace runner::modbus_tcp
