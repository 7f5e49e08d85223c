// What the terminal that the simulated meter serves is set to. A
// pseudo-terminal carries bytes at no rate at all, but it keeps the settings
// that the master gave it (libmodbus sets rate, parity, data and stop bits
// when it opens the port): the meter compares them with its own, as a real
// meter set to another rate or parity hears only noise.
#pragma once

#include <string>

#include "line/serial_line.h"

namespace sim {

// True when the terminal behind `fd` is set to the line's rate, parity and
// stop bits with 8 data bits. False as well when its settings cannot be read.
bool terminal_set_to(int fd, const line::SerialLine& line);

}  // namespace sim
