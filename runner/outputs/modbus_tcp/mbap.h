// The Modbus TCP frame: a 7-byte MBAP header (transaction id, protocol id 0,
// the length of what follows it, the unit id) before the request's PDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <modbus.h>

namespace runner::modbus_tcp {

constexpr std::size_t kMbapHeaderBytes = 7;
// The length field counts the unit id and the PDU: at least the unit id and a
// function code, at most a whole PDU.
constexpr uint16_t kMinMbapLength = 2;
constexpr uint16_t kMaxMbapLength = 1 + MODBUS_MAX_PDU_LENGTH;
constexpr std::size_t kMaxFrameBytes = kMbapHeaderBytes - 1 + kMaxMbapLength;
static_assert(kMaxFrameBytes == MODBUS_TCP_MAX_ADU_LENGTH, "a frame is at most libmodbus's TCP ADU");

struct MbapHeader {
  uint16_t transaction = 0;
  uint16_t protocol = 0;
  uint16_t length = 0;
  uint8_t unit = 0;

  bool valid() const { return protocol == 0 && length >= kMinMbapLength && length <= kMaxMbapLength; }
  // The whole frame's size, header included.
  std::size_t frame_bytes() const { return kMbapHeaderBytes - 1 + length; }
};

// From the first kMbapHeaderBytes bytes at `bytes`.
MbapHeader read_mbap_header(const uint8_t* bytes);

// Appends a frame carrying `pdu` under the request's transaction and unit id.
void append_frame(const MbapHeader& request, const std::vector<uint8_t>& pdu, std::vector<uint8_t>* out);

}  // namespace runner::modbus_tcp
