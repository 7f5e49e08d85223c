// Builds the meter's replies with libmodbus: modbus_reply answers a request
// from a register mapping (reads, writes into the mapping, exceptions for
// addresses outside it). libmodbus writes a reply straight to its context's
// file descriptor, so the context writes into one end of a local datagram
// socket pair and the reply is read back whole from the other: the fault
// switches then get the finished frame to corrupt before it goes on the line.
#pragma once

#include <modbus.h>

#include "line/modbus_context.h"
#include "line/unique_fd.h"
#include "sim/rtu_frame.h"

namespace sim {

class ReplyBuilder {
 public:
  ReplyBuilder();  // throws std::system_error / std::runtime_error
  ~ReplyBuilder();
  ReplyBuilder(const ReplyBuilder&) = delete;
  ReplyBuilder& operator=(const ReplyBuilder&) = delete;

  // The reply to a request with a good CRC, as modbus_reply makes it from
  // the mapping (CRC included); empty when libmodbus sends none.
  Frame reply(const Frame& request, modbus_mapping_t* mapping);

  // An exception reply: the request's slave and function with bit 7 set,
  // the code, the CRC. Any code 1-255, so tests can send unknown ones.
  static Frame exception(const Frame& request, int code);

 private:
  line::UniqueFd libmodbus_end_;
  line::UniqueFd reply_end_;
  line::ModbusContext ctx_;
};

}  // namespace sim
