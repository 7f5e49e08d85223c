// A serial port as libmodbus opens it, and the rate it keeps.
#pragma once

#include <string>

#include "line/serial_line.h"

namespace line {

struct PortSettings {
  std::string port;  // the device, e.g. /dev/ttyUSB0
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
};

// The settings that decide the line's timing: rate, parity and stop bits.
inline SerialLine serial_line(const PortSettings& settings) {
  return SerialLine{settings.baud, parity_of(settings.parity), settings.stop_bits};
}

}  // namespace line
