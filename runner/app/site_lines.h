// The lines to poll, as the options give them: those of a site file of
// several lines, or the one line of the options (--port), or without a port
// the built-in simulated meter answering for every --slave on --sim-lines
// pseudo-terminals. Knows every meter's identity before any port is opened.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "runner/bus/wire_trace.h"
#include "runner/config/options.h"
#include "runner/core/line_stream.h"
#include "runner/core/meter_identity.h"
#include "runner/meter/plugin.h"
#include "runner/polling/polled_line.h"

namespace runner {

class SiteLines {
 public:
  SiteLines(const Options& options, SharedStream& err);

  // Every meter, line after line, in polling order (their index).
  const std::vector<MeterIdentity>& identities() const { return identities_; }

  // Opens each line (a simulated one where the line has no port) and makes
  // its meters' devices; throws RunnerError. `err` takes warnings about
  // settings files.
  std::vector<std::unique_ptr<PolledLine>> open(const Plugin& plugin, std::ostream& err);

  // --trace: what the lines carried so far (the writes), whole.
  void flush_traces();

 private:
  const Options& options_;
  SharedStream& err_;
  std::vector<SiteLine> lines_;
  std::vector<MeterIdentity> identities_;
  std::vector<std::unique_ptr<LineStream>> trace_streams_;
  std::vector<std::unique_ptr<WireTrace>> traces_;
};

}  // namespace runner
