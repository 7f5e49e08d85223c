// The least time one polling round can take on the serial line: every
// character of the eleven requests and their replies, plus the silence that
// Modbus RTU demands between frames. No real line is faster, so this is the
// floor against which the plug-in's own costs are weighed.
#pragma once

#include "host/types.h"

// How the RS-485 line is set up: 8 data bits always, as Modbus RTU requires.
struct SerialLine {
  int baud = 9600;
  EnumParity parity = PARITY_NONE;
  int stop_bits = 1;
};

// The characters of one round on the wire, derived from the polling table.
struct RoundTraffic {
  int frames;      // requests and replies
  int characters;  // bytes of all frames, addresses and CRCs included
};

// Start bit, 8 data bits, the parity bit if any, the stop bits: 10 for 8N1,
// 11 for 8E1 or 8N2.
int bits_per_character(const SerialLine& line);

// The silence that ends each frame, in seconds: 3.5 character times, or
// 1.75 ms fixed above 19200 baud, where the serial-line rules stop scaling it.
double frame_silence_s(const SerialLine& line);

// Eleven read requests (function 03, 8 bytes each) and their replies
// (5 bytes plus 2 per register).
RoundTraffic round_traffic();

// Characters times character time, plus one silence per frame.
double round_wire_time_s(const SerialLine& line);
