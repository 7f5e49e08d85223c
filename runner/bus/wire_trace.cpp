/*
 * Formats each traced frame as one timestamped line on the given stream. sent stamps the request's
 * time, so that received and silence can say how long after it their line was written.
 */
#include "runner/bus/wire_trace.h"

#include <cstdio>
#include <ostream>

#include "runner/core/time_text.h"

namespace runner {

namespace {

std::string since(line::LineClock::time_point request_sent) {
  const std::chrono::duration<double, std::milli> elapsed = line::LineClock::now() - request_sent;
  char text[32];
  // Three decimals give the elapsed milliseconds to the microsecond.
  std::snprintf(text, sizeof text, "(%.3f ms)", elapsed.count());
  return text;
}

}  // namespace

std::string hex_bytes(const uint8_t* bytes, std::size_t length) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < length; ++i) {
    // A space goes before every byte but the first; four chars hold a space, two hex digits and
    // the terminating NUL.
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += byte;
  }
  return text;
}

void WireTrace::line(const char* direction, const uint8_t* frame, std::size_t length, const std::string& tail) {
  out_ << iso_time(WallClock::now(), 6) << ' ' << direction;
  // silence passes no bytes, so its line carries only the direction and the note.
  if (length > 0) out_ << ' ' << hex_bytes(frame, length);
  if (!tail.empty()) out_ << ' ' << tail;
  // endl flushes, so each frame shows at once rather than when the stream's buffer fills.
  out_ << std::endl;
}

void WireTrace::sent(const uint8_t* frame, std::size_t length) {
  request_sent_ = line::LineClock::now();
  line("tx", frame, length, "");
}

void WireTrace::received(const uint8_t* frame, std::size_t length, const std::string& note) {
  line("rx", frame, length, since(request_sent_) + (note.empty() ? "" : " " + note));
}

void WireTrace::silence(const std::string& note) {
  line("rx", nullptr, 0, "nothing " + since(request_sent_) + " " + note);
}

}  // namespace runner
