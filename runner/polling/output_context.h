// What every output is made with: the meters it will hear of, the polling
// interval, the process's streams and where writes for the meters go. Each
// output folder offers one function that makes its sink from its own options
// and this, returning null when its options leave it off.
#pragma once

#include <iosfwd>
#include <vector>

#include "runner/core/line_stream.h"
#include "runner/core/meter_identity.h"
#include "runner/polling/metric_sources.h"
#include "runner/polling/write_mailbox.h"

namespace runner {

struct OutputContext {
  const std::vector<MeterIdentity>& meters;  // by index, in polling order
  double interval_s;
  std::ostream& out;   // standard output: the results
  SharedStream& err;   // standard error, whole lines from any thread
  MetricSources& metrics;  // what outputs add to /metrics
  WriteMailboxes& writes;  // writes for the meters, carried out by their lines' polling threads
};

}  // namespace runner
