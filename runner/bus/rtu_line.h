// The master's side of an RS-485 line, with libmodbus over RTU. Requests go
// out as raw frames and replies come back raw, so that the echo of a write
// is what the meter actually sent (libmodbus's own write calls keep it).
#pragma once

#include <modbus.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/standin.h"
#include "line/line_clock.h"
#include "line/modbus_context.h"
#include "line/serial_line.h"
#include "runner/bus/line_errors.h"
#include "runner/bus/line_settings.h"
#include "runner/bus/wire_trace.h"

namespace runner {

struct LineReply {
  LineError error = LineError::kNone;
  std::string detail;  // what went wrong, in libmodbus's words
  // A good reply's words: a read's registers in order; for a write the
  // echoed value (06) or register count (16).
  std::vector<uint16_t> words;
  // kException: the code the meter answered with.
  int exception = 0;
  // From the request handed to the port to the reply's last byte read; 0
  // when nothing came back.
  double reply_s = 0;

  bool ok() const { return error == LineError::kNone; }
};

class RtuLine {
 public:
  // Opens and configures the port, then waits the settle time; throws
  // RunnerError when the port cannot be opened, is no terminal ("not a
  // serial port") or refuses the RS-485 settings. `trace` (may be null) sees
  // every frame.
  explicit RtuLine(const LineSettings& settings, WireTrace* trace = nullptr);

  // Sends one request (function 03, 06 or 16) to `slave` and waits for the
  // reply, then for the 3.5-character silence that must follow it before
  // the next frame. After a failure the line is flushed and, if bytes came,
  // left to fall silent, so the rest of a bad frame is not taken for the
  // next reply. A write's echo must name the register written (and, for 16,
  // the count), as libmodbus checks it for its own write calls.
  LineReply execute(int slave, const ModbusRequest& request);

  // Every request sent so far and the good reply it asks for: the traffic
  // a stretch of exchanges puts on the wire at the least.
  const line::Traffic& traffic() const { return traffic_; }
  const line::SerialLine& serial_line() const { return serial_; }

 private:
  LineReply exchange(int slave, const ModbusRequest& request);
  LineReply fail(LineError error, const std::string& detail, bool bytes_arrived = true);

  line::ModbusContext ctx_;
  WireTrace* trace_;
  int timeout_ms_;
  line::SerialLine serial_;
  line::LineClock::duration silence_;
  line::LineClock::time_point last_byte_;  // the end of the latest frame on the line
  line::Traffic traffic_;
};

}  // namespace runner
