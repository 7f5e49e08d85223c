// How long a master waits on a Modbus RTU line, from the time its frames take
// on the wire at the line's rate and framing: the reply timeout it uses when
// none is given, the shortest one it accepts, and the quiet it keeps after a
// failed exchange before it asks again. A fixed timeout fits one rate only:
// 500 ms is twice what 9600 baud needs and less than a long reply alone
// takes at 1200.
//
// The figures depend on the largest exchanges the master makes, which the
// meter's polling table and the writes it allows decide; the line knows
// nothing of either, so they are passed in.
#pragma once

#include <cstddef>

#include "line/serial_line.h"

namespace line {

// The master's largest exchanges: its longest read (registers in one read
// request) and its longest write (registers in one write request; 0: it
// writes nothing).
struct ExchangeLimits {
  int read_registers = 0;
  int write_registers = 0;
};

// A frame of `bytes` on the wire, its characters back to back, in seconds.
double frame_time_s(const SerialLine& line, std::size_t bytes);

// The longest request the master sends (the longest write, or a read
// request if no write is longer) and the longest good reply it expects (the
// longest read's registers, or a write's echo), on the wire, in seconds.
double longest_request_s(const SerialLine& line, const ExchangeLimits& limits);
double longest_reply_s(const SerialLine& line, const ExchangeLimits& limits);

// What the meter and the way to it add to an exchange beyond the frames'
// characters, in seconds; see reply_timing.cpp for each part.
double turnaround_allowance_s(const SerialLine& line);

// The reply timeout when none is given, in whole milliseconds: the longest
// request's wire time + the longest reply's + the turnaround allowance.
// Counted from when the request is handed to the port, as libmodbus counts
// it, so the request's own time on the wire is part of the wait.
int default_reply_timeout_ms(const SerialLine& line, const ExchangeLimits& limits);

// The shortest reply timeout that a master may be given, in whole
// milliseconds: the longest reply's wire time. A shorter one gives up on
// every such reply before it can have arrived.
int min_reply_timeout_ms(const SerialLine& line, const ExchangeLimits& limits);

// After an exchange failed (no reply, a broken or foreign one), how long the
// line must have been quiet before the next request, in whole milliseconds:
// as long as the rest of a reply still on its way could take.
int quiet_after_failure_ms(const SerialLine& line, const ExchangeLimits& limits);

}  // namespace line
