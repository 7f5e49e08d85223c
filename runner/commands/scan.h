// `adw300-host scan`: finds the meters on a line whose addresses or settings
// are not known. At each rate and parity it asks every slave id for
// registers 14-15 (the transformer ratios) and lists what answers: a reply
// with the ratios, or a Modbus exception (something is there, but not a
// meter that has these registers).
#pragma once

#include <atomic>
#include <iosfwd>
#include <optional>
#include <vector>

#include "runner/bus/line_settings.h"
#include "runner/bus/wire_trace.h"
#include "line/serial_line.h"

namespace runner {

// What the meter may take beyond the wire time to turn a request around.
// A dead address costs the whole timeout, so it is what a full sweep costs.
constexpr int kScanTurnaroundMs = 25;

// The default reply timeout at a line's settings: the request and the
// reply on the wire, the silence between them, and kScanTurnaroundMs.
int default_scan_timeout_ms(const line::SerialLine& serial);

// What to probe, and how to print it.
struct ScanRequest {
  LineSettings line;  // the port, data bits, stop bits and settle time
  std::vector<int> slaves;
  std::vector<int> bauds{9600};
  std::vector<char> parities{'N'};
  std::optional<int> timeout_ms;  // none: the default for each rate
  bool table = false;             // for people; else JSON lines
};

// Probes every combination of the request's rates, parities and slaves on
// its port; prints one line per answer and a
// last line with the counts on `out`. Progress goes to `err` only when
// `progress` is set (standard error is a terminal). Returns 0 when
// something answered, 1 when nothing did; throws RunnerError when the port
// cannot be used. Ends early once `stop` is set.
int run_scan(const ScanRequest& request, std::ostream& out, std::ostream& err, bool progress, WireTrace* trace,
             const std::atomic<bool>& stop);

}  // namespace runner
