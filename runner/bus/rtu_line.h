// The master's side of an RS-485 line, with libmodbus over RTU. Requests go
// out as raw frames and replies come back raw, so that the echo of a write
// is what the meter actually sent (libmodbus's own write calls keep it).
#pragma once

#include <modbus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/standin.h"
#include "line/line_clock.h"
#include "line/modbus_context.h"
#include "line/reply_timing.h"
#include "line/serial_line.h"
#include "runner/bus/line_errors.h"
#include "runner/bus/line_settings.h"
#include "runner/bus/port_lock.h"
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

// What the line waits for after an exchange that got no reply: the quiet
// time (the rest of a late reply), or nothing beyond the timeout already
// waited (scan, whose probes mostly go to addresses where nothing answers).
enum class QuietAfterSilence { kWait, kSkip };

class RtuLine {
 public:
  // Opens the port and holds it for this process (port_lock.h), sets it
  // up, then waits the settle time; throws RunnerError when the port cannot
  // be opened, is no terminal ("not a serial port"), is in use by another
  // process or refuses the RS-485 settings. `trace` (may be null) sees every
  // frame.
  explicit RtuLine(const LineSettings& settings, WireTrace* trace = nullptr,
                   QuietAfterSilence after_silence = QuietAfterSilence::kWait);

  // Sends one request (function 03, 06 or 16) to `slave` and waits for the
  // reply, then for the 3.5-character silence that must follow it before
  // the next frame. A write's echo must name the register written (and, for
  // 16, the count), as libmodbus checks it for its own write calls.
  //
  // How long it waits for the reply: the settings' timeout, or else this
  // request's own (reply_timeout_ms). After no reply, or a broken or
  // foreign one, it returns once the line has been quiet for the quiet
  // time and the request's timeout has run out, so that nothing still on
  // its way is taken for the next request's reply.
  LineReply execute(int slave, const ModbusRequest& request);

  // The reply timeout of `request` on this line, in milliseconds.
  int reply_timeout_ms(const ModbusRequest& request) const;

  // Every request sent so far and the good reply it asks for: the traffic
  // a stretch of exchanges puts on the wire at the least.
  const line::Traffic& traffic() const { return traffic_; }
  const line::SerialLine& serial_line() const { return serial_; }

 private:
  // The steps of an exchange: the request on the wire, its reply read, the
  // reply checked against it.
  bool send(int slave, const ModbusRequest& request, LineReply* failure);
  int receive(uint8_t* rsp, LineReply* failure);
  LineReply check_reply(int slave, const ModbusRequest& request, const uint8_t* rsp, int length);
  LineReply read_words(const ModbusRequest& request, const uint8_t* rsp, int length);
  LineReply check_echo(const ModbusRequest& request, const uint8_t* rsp, int length);

  // After a failed exchange: until `not_before` has passed and nothing has
  // arrived for `quiet`. What arrives meanwhile is read and dropped.
  void wait_for_quiet(line::LineClock::time_point not_before, line::LineClock::duration quiet);

  PortLock lock_;  // first in, last out: held while libmodbus restores the terminal
  line::ModbusContext ctx_;
  WireTrace* trace_;
  std::optional<int> timeout_ms_;  // none: each request's own
  QuietAfterSilence after_silence_;
  line::SerialLine serial_;
  line::LineClock::duration silence_;
  line::LineClock::time_point sent_;       // when the latest request was handed to the port
  line::LineClock::time_point last_byte_;  // the end of the latest frame on the line
  line::Traffic traffic_;
};

// A request's own size as the limits of reply_timing.h: a read of its
// registers, or a write of its values.
line::ExchangeLimits limits_of(const ModbusRequest& request);

}  // namespace runner
