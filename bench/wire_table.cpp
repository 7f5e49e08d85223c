// Prints the wire floor of a polling round for the usual line settings: the
// least time a round takes on the RS-485 line, whatever the plug-in does.
#include <cstdio>

#include "runner/wire_model.h"

int main() {
  const RoundTraffic traffic = round_traffic();
  std::printf("Wire floor of one round: %d frames, %d characters, plus a 3.5-character silence per frame\n",
              traffic.frames, traffic.characters);
  std::printf("  %8s %10s %10s %10s\n", "baud", "8N1 ms", "8E1 ms", "8N2 ms");
  for (const int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
    std::printf("  %8d %10.3f %10.3f %10.3f\n", baud, round_wire_time_s({baud, PARITY_NONE, 1}) * 1e3,
                round_wire_time_s({baud, PARITY_EVEN, 1}) * 1e3, round_wire_time_s({baud, PARITY_NONE, 2}) * 1e3);
  }
  return 0;
}
