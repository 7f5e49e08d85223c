#include "line/serial_line.h"

namespace line {

namespace {

constexpr int kStartBits = 1;
constexpr int kDataBits = 8;

// The inter-frame silence is 3.5 characters; above 19200 baud the Modbus
// serial-line rules fix it at 1.75 ms instead of letting it shrink further.
constexpr double kSilenceCharacters = 3.5;
constexpr int kFixedSilenceAboveBaud = 19200;
constexpr double kFixedSilenceS = 1.75e-3;

}  // namespace

Parity parity_of(char letter) {
  return letter == 'E' ? Parity::kEven : letter == 'O' ? Parity::kOdd : Parity::kNone;
}

int bits_per_character(const SerialLine& line) {
  const int parity_bits = line.parity == Parity::kNone ? 0 : 1;
  return kStartBits + kDataBits + parity_bits + line.stop_bits;
}

double character_time_s(const SerialLine& line) {
  return static_cast<double>(bits_per_character(line)) / line.baud;
}

double frame_silence_s(const SerialLine& line) {
  if (line.baud > kFixedSilenceAboveBaud) return kFixedSilenceS;
  return kSilenceCharacters * character_time_s(line);
}

double wire_time_s(const SerialLine& line, const Traffic& traffic) {
  return traffic.characters * character_time_s(line) + traffic.frames * frame_silence_s(line);
}

}  // namespace line
