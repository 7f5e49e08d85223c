#include "sim/rtu_frame.h"

#include "line/rtu_crc.h"
#include "line/rtu_frames.h"

namespace sim {

namespace {

// Request layouts: address, function, then a fixed part (functions 1-6:
// start, count or value, CRC); functions 15 and 16 add a byte count and that
// many bytes.
constexpr std::size_t kMultipleHeaderBytes = 7;  // functions 15, 16: start (2), count (2), byte count

}  // namespace

uint16_t crc16(const uint8_t* bytes, std::size_t count) {
  return line::crc16(bytes, count);
}

void append_crc(Frame& frame) {
  line::append_crc(frame);
}

void reseal(Frame& frame) {
  if (frame.size() < kCrcBytes) return;
  frame.resize(frame.size() - kCrcBytes);
  append_crc(frame);
}

bool crc_ok(const Frame& frame) {
  if (frame.size() <= kCrcBytes) return false;
  const std::size_t body = frame.size() - kCrcBytes;
  const uint16_t crc = crc16(frame.data(), body);
  return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

int request_length(const uint8_t* head, std::size_t have) {
  if (have < 2) return 0;
  const int function = head[1];
  if (function >= MODBUS_FC_READ_COILS && function <= MODBUS_FC_WRITE_SINGLE_REGISTER)
    return static_cast<int>(line::kFixedRequestBytes);
  if (function == MODBUS_FC_WRITE_MULTIPLE_COILS || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
    if (have < kMultipleHeaderBytes) return 0;
    return static_cast<int>(kMultipleHeaderBytes + head[kMultipleHeaderBytes - 1] + kCrcBytes);
  }
  return -1;
}

}  // namespace sim
