#include "sim/terminal_settings.h"

#include <termios.h>

#include "line/serial_rates.h"

namespace sim {

bool terminal_set_to(int fd, const line::SerialLine& line) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  if (line::baud_of_speed(cfgetispeed(&tio)) != line.baud || line::baud_of_speed(cfgetospeed(&tio)) != line.baud) return false;
  if ((tio.c_cflag & CSIZE) != CS8) return false;
  // Linux's pseudo-terminal clears PARENB (and forces CS8) whatever the
  // master sets; the input parity check that libmodbus turns on with it
  // (INPCK) and PARODD stay as set.
  const bool parity = (tio.c_cflag & PARENB) != 0 || (tio.c_iflag & INPCK) != 0;
  const bool odd = (tio.c_cflag & PARODD) != 0;
  switch (line.parity) {
    case line::Parity::kNone:
      if (parity) return false;
      break;
    case line::Parity::kEven:
      if (!parity || odd) return false;
      break;
    case line::Parity::kOdd:
      if (!parity || !odd) return false;
      break;
  }
  return ((tio.c_cflag & CSTOPB) != 0) == (line.stop_bits == 2);
}

}  // namespace sim
