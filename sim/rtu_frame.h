// Modbus RTU framing on the simulated meter's side: the CRC that closes every
// frame and the length of a request, known from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Frame = std::vector<uint8_t>;

constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kMaxFrameBytes = 256;

// CRC-16/Modbus (reflected polynomial 0xA001, initial value 0xFFFF).
uint16_t crc16(const uint8_t* bytes, std::size_t count);

// Appends the CRC, low byte first as RTU sends it.
void append_crc(Frame& frame);

// Replaces the last two bytes with the CRC of the bytes before them.
void reseal(Frame& frame);

// True when the frame ends with the CRC of its other bytes.
bool crc_ok(const Frame& frame);

// The total length of the request that starts with `have` bytes of `head`:
// 0 while more bytes are needed to tell, -1 for a function whose request
// length the simulated meter does not know.
int request_length(const uint8_t* head, std::size_t have);

}  // namespace sim
