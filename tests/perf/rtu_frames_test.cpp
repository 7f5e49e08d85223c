/*
 * Checks the frame sizes that request_bytes and reply_bytes give for each Modbus function and
 * register count, and that add_exchange records one exchange as two frames whose characters are
 * the request's and reply's bytes together.
 */
#include <gtest/gtest.h>

#include "line/rtu_frames.h"

namespace {

// Each request and its good reply, bytes counted with address and CRC.
TEST(RtuFrames, RequestAndReplyBytesByFunction) {
  struct Case {
    const char* what;
    int function;
    int registers;
    std::size_t request;
    std::size_t reply;
  };
  // Example: a read of 24 registers is answered with address, function, byte count, 48 data bytes
  // and a 2-byte CRC, 53 bytes in all.
  const Case cases[] = {
      {"read 1", MODBUS_FC_READ_HOLDING_REGISTERS, 1, 8, 7},
      {"read 24", MODBUS_FC_READ_HOLDING_REGISTERS, 24, 8, 53},
      {"write one", MODBUS_FC_WRITE_SINGLE_REGISTER, 1, 8, 8},
      {"write 2", MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 2, 13, 8},
      {"write the most", MODBUS_FC_WRITE_MULTIPLE_REGISTERS, MODBUS_MAX_WRITE_REGISTERS, 255, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(line::request_bytes(c.function, c.registers), c.request);
    EXPECT_EQ(line::reply_bytes(c.function, c.registers), c.reply);
    line::Traffic traffic;
    line::add_exchange(traffic, c.function, c.registers);
    EXPECT_EQ(traffic.frames, 2);
    EXPECT_EQ(traffic.characters, static_cast<int>(c.request + c.reply));
  }
}

}  // namespace
