// The serial rates a line can be set to: the standard rates that termios
// names. libmodbus sets any other rate as 9600 without a word, so the runner
// and the simulated meter refuse them.
#pragma once

#include <termios.h>

#include <string>

namespace line {

struct SerialRate {
  int baud;
  speed_t speed;
};

// In ascending order.
extern const SerialRate kSerialRates[];
extern const int kSerialRateCount;

bool is_standard_baud(int baud);

// "1200, 2400, ..., 230400": for messages.
std::string standard_bauds_text();

// The rate of a termios speed constant; 0 for one not in the table.
int baud_of_speed(speed_t speed);

}  // namespace line
