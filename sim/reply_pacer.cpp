/*
 * Turns the line settings into one character time and one reply gap at construction, then adds
 * them to a request's read times to give when a paced reply is complete.
 */
#include "sim/reply_pacer.h"

#include <algorithm>

namespace sim {

// A zero turnaround still leaves the frame silence as the gap.
ReplyPacer::ReplyPacer(const line::PaceSettings& settings)
    : character_(line::character_time(settings.line)),
      gap_(std::max(line::frame_silence(settings.line), line::line_duration(settings.turnaround_ms / 1e3))) {}

line::LineClock::time_point ReplyPacer::reply_done(line::LineClock::time_point first_byte,
                                                   line::LineClock::time_point last_byte, std::size_t request_bytes,
                                                   std::size_t reply_bytes) const {
  const auto n_request = static_cast<line::LineClock::rep>(request_bytes);
  const auto n_reply = static_cast<line::LineClock::rep>(reply_bytes);
  // An 8-byte request read all at once ends 8 character times after its first byte.
  const line::LineClock::time_point request_end = std::max(last_byte, first_byte + n_request * character_);
  return request_end + gap_ + n_reply * character_;
}

}  // namespace sim
