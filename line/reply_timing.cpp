#include "line/reply_timing.h"

#include <algorithm>
#include <cmath>

#include "line/rtu_frames.h"

namespace line {

namespace {

// The meter's own time to begin its reply once the request's closing
// silence has passed: meters of this kind answer within a few tens of
// milliseconds; 80 ms leaves room for a slow one. It does not scale with
// the rate: it is the meter's processing, not the line's.
constexpr double kMeterTurnaroundS = 0.080;

// How late the bytes of a frame may reach the master after they left the
// wire: a USB serial adapter passes received bytes on in batches, at the
// latest when its latency timer runs out (16 ms by default on the common
// FTDI chips), and the master's thread wakes a little after that.
constexpr double kDeliveryLatencyS = 0.020;

// Pauses inside a frame: a sender may leave up to 1.5 characters between two
// bytes before the frame counts as ended; a few such pauses are allowed for.
constexpr double kSlackCharacters = 4.0;

int ceil_ms(double seconds) {
  // Rounded up, so a figure never falls short of what it covers; a
  // nanosecond of floating-point noise does not add a millisecond.
  return static_cast<int>(std::ceil(seconds * 1e3 - 1e-6));
}

// The pauses inside a frame, the silence that ends it and the delivery
// latency: what a frame's arrival may take beyond its characters.
double frame_end_allowance_s(const SerialLine& line) {
  return kSlackCharacters * character_time_s(line) + frame_silence_s(line) + kDeliveryLatencyS;
}

}  // namespace

double frame_time_s(const SerialLine& line, std::size_t bytes) {
  return static_cast<double>(bytes) * character_time_s(line);
}

double longest_request_s(const SerialLine& line, const ExchangeLimits& limits) {
  std::size_t bytes = request_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, limits.read_registers);
  if (limits.write_registers > 0)
    bytes = std::max(bytes, request_bytes(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, limits.write_registers));
  return frame_time_s(line, bytes);
}

double longest_reply_s(const SerialLine& line, const ExchangeLimits& limits) {
  std::size_t bytes = reply_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, limits.read_registers);
  if (limits.write_registers > 0)
    bytes = std::max(bytes, reply_bytes(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, limits.write_registers));
  return frame_time_s(line, bytes);
}

double turnaround_allowance_s(const SerialLine& line) {
  // The meter may not answer before the request's closing silence; then it
  // takes its own time; then the reply's arrival may take its pauses and the
  // delivery latency beyond its characters.
  return kMeterTurnaroundS + frame_end_allowance_s(line);
}

int default_reply_timeout_ms(const SerialLine& line, const ExchangeLimits& limits) {
  return ceil_ms(longest_request_s(line, limits) + longest_reply_s(line, limits) + turnaround_allowance_s(line));
}

int min_reply_timeout_ms(const SerialLine& line, const ExchangeLimits& limits) {
  return ceil_ms(longest_reply_s(line, limits));
}

int quiet_after_failure_ms(const SerialLine& line, const ExchangeLimits& limits) {
  // The worst case: the meter's reply started just as the master gave up.
  // The rest of it takes up to the longest reply's time, with its pauses,
  // its closing silence and the delivery latency; once the line has been
  // quiet that long, no frame begun before can still be arriving. The
  // meter's turnaround is not added: a reply that had not begun by then
  // belongs to a meter later than any timeout, which no quiet time covers.
  return ceil_ms(longest_reply_s(line, limits) + frame_end_allowance_s(line));
}

}  // namespace line
