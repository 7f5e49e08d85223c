// The CRC that closes every Modbus RTU frame, for the master and the
// simulated meter alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace line {

constexpr std::size_t kCrcBytes = 2;

// CRC-16/Modbus (reflected polynomial 0xA001, initial value 0xFFFF).
uint16_t crc16(const uint8_t* bytes, std::size_t count);

// Appends the CRC, low byte first as RTU sends it.
void append_crc(std::vector<uint8_t>& frame);

}  // namespace line
