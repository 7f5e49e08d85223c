/*
 * Computes the Modbus RTU CRC bit by bit, with no lookup table, and appends it to a frame.
 */
#include "line/rtu_crc.h"

namespace line {

namespace {

constexpr uint16_t kCrcPolynomial = 0xA001;

}  // namespace

uint16_t crc16(const uint8_t* bytes, std::size_t count) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // Bits leave least significant first, and the reflected polynomial is folded in whenever the
    // bit shifted out is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? static_cast<uint16_t>((crc >> 1) ^ kCrcPolynomial) : crc >> 1;
  }
  return crc;
}

// The frame must not yet hold a CRC, since the CRC is computed over every byte present.
void append_crc(std::vector<uint8_t>& frame) {
  const uint16_t crc = crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

}  // namespace line
