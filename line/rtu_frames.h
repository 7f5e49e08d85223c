// The bytes of the Modbus RTU frames that a master exchanges with a meter:
// read holding registers, write one register, write several. Slave address,
// function code and CRC included.
#pragma once

#include <modbus.h>

#include <cstddef>

#include "line/serial_line.h"

namespace line {

// A read's reply: address, function, byte count, the words, CRC (2).
constexpr std::size_t kReadReplyOverheadBytes = 5;
// The echo of a write: address, function, register, value or count, CRC.
constexpr std::size_t kWriteEchoBytes = 8;
// A read or single-write request: address, function, two words, CRC.
constexpr std::size_t kFixedRequestBytes = 8;
// A multiple-register write adds the byte count and the values.
constexpr std::size_t kWriteMultipleExtraBytes = 1;
constexpr std::size_t kBytesPerRegister = 2;

// The request of `function` for `registers` registers.
constexpr std::size_t request_bytes(int function, int registers) {
  return function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS
             ? kFixedRequestBytes + kWriteMultipleExtraBytes + kBytesPerRegister * static_cast<std::size_t>(registers)
             : kFixedRequestBytes;
}

// Its good reply: the registers read, or the echo of a write.
constexpr std::size_t reply_bytes(int function, int registers) {
  return function == MODBUS_FC_READ_HOLDING_REGISTERS
             ? kReadReplyOverheadBytes + kBytesPerRegister * static_cast<std::size_t>(registers)
             : kWriteEchoBytes;
}

// Counts a request and its good reply.
inline void add_exchange(Traffic& traffic, int function, int registers) {
  traffic.add_frame(request_bytes(function, registers));
  traffic.add_frame(reply_bytes(function, registers));
}

}  // namespace line
