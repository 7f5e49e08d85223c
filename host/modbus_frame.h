// Inside the stand-in master: Modbus RTU reply frames, read and written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/sp_modbus.h"

namespace standin {

struct DecodedReply {
  bool ok = false;
  SPModbus::tab_type table = SPModbus::TAB_HOLDING_REGISTERS;
  unsigned int count = 0;  // words placed in the master's buffer
};

// Checks a reply frame (length, CRC, slave address, function) and decodes it
// into `regs` (room for SPModbus::kMaxRegs words) as devices expect it: a
// read's registers in order; for 06 the echoed value; for 16 the function
// code (16) and the echoed register count. Exceptions and functions other
// than 03, 04, 06 and 16 are not ok; `regs` is then untouched.
DecodedReply decode_reply(const unsigned char* frame, std::size_t len, int slave, uint16_t* regs);

// CRC-16/MODBUS of the bytes.
uint16_t crc16(const unsigned char* bytes, std::size_t len);

}  // namespace standin
