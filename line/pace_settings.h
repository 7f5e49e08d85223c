// Pacing a line that has no rate of its own (a pseudo-terminal moves bytes as
// fast as memory does): the rate to send at, and the turnaround between a
// request and its reply.
#pragma once

#include "line/serial_line.h"

namespace line {

struct PaceSettings {
  SerialLine line;  // the rate to pace at: baud, parity, stop bits
  // From the end of a request to the first byte of the reply. Modbus RTU
  // lets no frame start before the 3.5-character silence that ends the one
  // before, so a shorter turnaround is stretched to that silence.
  double turnaround_ms = 1.0;
};

}  // namespace line
