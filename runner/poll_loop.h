// The polling loop: every interval, one round per meter, one meter after the
// other; each completed round's view goes to the printer with the round's
// wall time (RefreshStatus to the silence after the last reply).
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "runner/meter.h"
#include "runner/output.h"
#include "runner/rtu_line.h"

namespace runner {

struct PollPlan {
  double interval_s = 1.0;  // from the start of one round to the start of the next
  int rounds = 0;           // 0: until a stop is requested
  double wire_s = 0;        // the wire floor of one meter's round, printed beside its wall time
};

// Returns the number of rounds run.
int poll_meters(std::vector<std::unique_ptr<Meter>>& meters, RtuLine& line, const PollPlan& plan, Printer& printer,
                std::ostream& err);

}  // namespace runner
