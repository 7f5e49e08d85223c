#include "sim/reply_pacer.h"

#include <algorithm>

namespace sim {

ReplyPacer::ReplyPacer(const PaceSettings& settings)
    : character_(character_time(settings.line)),
      gap_(std::max(frame_silence(settings.line), line_duration(settings.turnaround_ms / 1e3))) {}

LineClock::time_point ReplyPacer::reply_done(LineClock::time_point first_byte, LineClock::time_point last_byte,
                                             std::size_t request_bytes, std::size_t reply_bytes) const {
  const auto n_request = static_cast<LineClock::rep>(request_bytes);
  const auto n_reply = static_cast<LineClock::rep>(reply_bytes);
  const LineClock::time_point request_end = std::max(last_byte, first_byte + n_request * character_);
  return request_end + gap_ + n_reply * character_;
}

}  // namespace sim
