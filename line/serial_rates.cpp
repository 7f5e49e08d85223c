#include "line/serial_rates.h"

namespace line {

// What an RS-485 meter or USB adapter is set to in practice; the lower rates
// of termios (50 to 600 baud) are left out on purpose.
const SerialRate kSerialRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},    {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};
const int kSerialRateCount = sizeof kSerialRates / sizeof kSerialRates[0];

bool is_standard_baud(int baud) {
  for (const SerialRate& rate : kSerialRates) {
    if (rate.baud == baud) return true;
  }
  return false;
}

std::string standard_bauds_text() {
  std::string text;
  for (const SerialRate& rate : kSerialRates) text += (text.empty() ? "" : ", ") + std::to_string(rate.baud);
  return text;
}

int baud_of_speed(speed_t speed) {
  for (const SerialRate& rate : kSerialRates) {
    if (rate.speed == speed) return rate.baud;
  }
  return 0;
}

}  // namespace line
