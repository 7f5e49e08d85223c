// When a paced reply may leave the simulated meter. A pseudo-terminal moves
// bytes as fast as memory does, so without pacing a reply follows its
// request within microseconds, whatever the baud rate. The pacer puts the
// wire time back: the request counts as having taken its characters' time
// to arrive, the reply starts after the turnaround, and its last byte leaves
// one character time per byte later.
#pragma once

#include <cstddef>

#include "line/line_clock.h"
#include "line/pace_settings.h"

namespace sim {

class ReplyPacer {
 public:
  explicit ReplyPacer(const line::PaceSettings& settings);

  // When the last byte of a reply of `reply_bytes` leaves, for a request of
  // `request_bytes` whose first byte was read at `first_byte` and last byte
  // at `last_byte`. The request ends no earlier than its characters take on
  // the line after its first byte: on a pseudo-terminal it arrives at once.
  line::LineClock::time_point reply_done(line::LineClock::time_point first_byte, line::LineClock::time_point last_byte,
                                         std::size_t request_bytes, std::size_t reply_bytes) const;

 private:
  line::LineClock::duration character_;
  line::LineClock::duration gap_;  // the turnaround, at least the silence
};

}  // namespace sim
