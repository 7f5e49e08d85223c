// Prints the wire floor of a polling round for the usual line settings: the
// least time a round takes on the RS-485 line, whatever the plug-in does. The
// round is the requests the device sends, counted as they go out.
#include <cstdio>

#include "bench/bench_meter.h"

int main() {
  const line::Traffic traffic = round_traffic();
  std::printf("Wire floor of one round: %d frames, %d characters, plus a 3.5-character silence per frame\n",
              traffic.frames, traffic.characters);
  std::printf("  %8s %10s %10s %10s\n", "baud", "8N1 ms", "8E1 ms", "8N2 ms");
  for (const int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) {
    std::printf("  %8d %10.3f %10.3f %10.3f\n", baud, line::wire_time_s({baud, line::Parity::kNone, 1}, traffic) * 1e3,
                line::wire_time_s({baud, line::Parity::kEven, 1}, traffic) * 1e3,
                line::wire_time_s({baud, line::Parity::kNone, 2}, traffic) * 1e3);
  }
  return 0;
}
