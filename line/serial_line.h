// The timing of an RS-485 line that carries Modbus RTU: how long a character
// takes, the silence that ends every frame, and the least time a stretch of
// traffic (a polling round) can take on the wire. No real line is faster, so
// this is the floor against which a master's own costs are weighed.
#pragma once

#include <cstddef>

namespace line {

// The parity letters as libmodbus takes them.
enum class Parity : char { kNone = 'N', kEven = 'E', kOdd = 'O' };

// How the line is set up for timing: 8 data bits always, as Modbus RTU
// requires.
struct SerialLine {
  int baud = 9600;
  Parity parity = Parity::kNone;
  int stop_bits = 1;
};

// 'E' and 'O' as even and odd parity; any other letter as none.
Parity parity_of(char letter);

// Start bit, 8 data bits, the parity bit if any, the stop bits: 10 for 8N1,
// 11 for 8E1 or 8N2.
int bits_per_character(const SerialLine& line);

// One character at the line's rate, in seconds.
double character_time_s(const SerialLine& line);

// The silence that ends each frame, in seconds: 3.5 character times, or
// 1.75 ms fixed above 19200 baud, where the serial-line rules stop scaling it.
double frame_silence_s(const SerialLine& line);

// Frames on the wire and their bytes, addresses and CRCs included.
struct Traffic {
  int frames = 0;
  int characters = 0;

  void add_frame(std::size_t bytes) {
    ++frames;
    characters += static_cast<int>(bytes);
  }
  // What went out since `earlier` was taken from the same count.
  Traffic since(const Traffic& earlier) const { return {frames - earlier.frames, characters - earlier.characters}; }
};

// Characters times character time, plus one silence per frame.
double wire_time_s(const SerialLine& line, const Traffic& traffic);

}  // namespace line
