// --trace: every frame on the line as a line on standard error, with the
// time to the microsecond, the direction, the bytes in hex and, for a
// reply, how long after its request it was complete:
//   2026-12-12T16:30:01.123456+00:00 tx 01 03 00 0e 00 02 a5 c8
//   2026-12-12T16:30:01.145108+00:00 rx 01 03 04 00 01 00 28 fa 1d (21.652 ms)
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "line/line_clock.h"

namespace runner {

class WireTrace {
 public:
  explicit WireTrace(std::ostream& out) : out_(out) {}

  // A request as it went out, its CRC included.
  void sent(const uint8_t* frame, std::size_t length);
  // A reply, whole or as much of it as was read; `note` says what was wrong
  // with it ("" for a good one).
  void received(const uint8_t* frame, std::size_t length, const std::string& note);
  // Nothing came back before the timeout.
  void silence(const std::string& note);

 private:
  void line(const char* direction, const uint8_t* frame, std::size_t length, const std::string& tail);

  std::ostream& out_;
  line::LineClock::time_point request_sent_{};
};

// "01 03 00 0e": for traces and messages.
std::string hex_bytes(const uint8_t* bytes, std::size_t length);

}  // namespace runner
