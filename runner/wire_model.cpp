#include "runner/wire_model.h"

#include "adw300/polling_cycle.h"

namespace {

constexpr int kStartBits = 1;
constexpr int kDataBits = 8;

// Function 03 request: address, function, start (2), count (2), CRC (2).
constexpr int kReadRequestBytes = 8;
// Function 03 reply: address, function, byte count, the words, CRC (2).
constexpr int kReadReplyOverheadBytes = 5;
constexpr int kBytesPerRegister = 2;

// The inter-frame silence is 3.5 characters; above 19200 baud the Modbus
// serial-line rules fix it at 1.75 ms instead of letting it shrink further.
constexpr double kSilenceCharacters = 3.5;
constexpr int kFixedSilenceAboveBaud = 19200;
constexpr double kFixedSilenceS = 1.75e-3;

}  // namespace

int bits_per_character(const SerialLine& line) {
  const int parity_bits = line.parity == PARITY_NONE ? 0 : 1;
  return kStartBits + kDataBits + parity_bits + line.stop_bits;
}

double frame_silence_s(const SerialLine& line) {
  if (line.baud > kFixedSilenceAboveBaud) return kFixedSilenceS;
  return kSilenceCharacters * bits_per_character(line) / line.baud;
}

RoundTraffic round_traffic() {
  RoundTraffic traffic{0, 0};
  for (const PollStep& step : kPollSteps) {
    traffic.frames += 2;
    traffic.characters += kReadRequestBytes + kReadReplyOverheadBytes + kBytesPerRegister * step.words;
  }
  return traffic;
}

double round_wire_time_s(const SerialLine& line) {
  const RoundTraffic traffic = round_traffic();
  const double character_s = static_cast<double>(bits_per_character(line)) / line.baud;
  return traffic.characters * character_s + traffic.frames * frame_silence_s(line);
}
