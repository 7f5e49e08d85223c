// One RS-485 line of a site: its port (or a simulated line standing in for
// it), the meters on it and what its sweeps have come to. Each line is polled
// by a thread of its own (poll_lines), its meters one after the other, so a
// slow or silent line never holds up another; the meters' devices are each
// driven from one thread only, as the plug-in asks.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/bus/line_settings.h"
#include "runner/bus/rtu_line.h"
#include "runner/core/line_stream.h"
#include "runner/meter/meter.h"
#include "runner/polling/poll_loop.h"
#include "runner/polling/sink.h"
#include "runner/polling/sweep_times.h"
#include "runner/polling/write_mailbox.h"
#include "sim/simulated_line.h"

namespace runner {

class PolledLine {
 public:
  // Opens the port of `settings`, or `simulated`'s pseudo-terminal when it
  // is given (the line then owns it); `trace` (may be null) is this line's
  // own. Throws RunnerError (a port in use by another process among the
  // reasons).
  PolledLine(std::string name, LineSettings settings, std::unique_ptr<sim::SimulatedLine> simulated = nullptr,
             WireTrace* trace = nullptr);

  const std::string& name() const { return name_; }
  RtuLine& rtu() { return rtu_; }
  std::vector<std::unique_ptr<Meter>>& meters() { return meters_; }
  const std::vector<std::unique_ptr<Meter>>& meters() const { return meters_; }
  sim::SimulatedLine* simulated() { return simulated_.get(); }
  // The line's own interval (a site file's line), instead of the plan's.
  void set_interval(double interval_s) { interval_s_ = interval_s; }
  // The line's own --skip-after (a site file's line), instead of the plan's.
  void set_skip_after(int rounds) { skip_after_ = rounds; }

  // Sweeps run so far: rounds of every meter, one after the other.
  int sweeps() const { return sweeps_; }
  const SweepTimes& sweep_times() const { return sweep_times_; }
  int rounds_completed() const;
  int rounds_abandoned() const;
  // "sweeps 10, rounds completed 320, abandoned 0; sweep median ..."
  std::string summary() const;

  // The polling loop on this line (the calling thread); the messages go to
  // `err`, which this thread alone writes. The writes posted to `writes`
  // (may be null) are carried out between rounds.
  void poll(const PollPlan& plan, RoundPipeline& pipeline, std::ostream& err, const std::atomic<bool>& stop,
            WriteMailbox* writes = nullptr);

 private:
  std::string name_;
  // Declared before the line and the meters, so it outlives them.
  std::unique_ptr<sim::SimulatedLine> simulated_;
  RtuLine rtu_;
  std::vector<std::unique_ptr<Meter>> meters_;
  std::optional<double> interval_s_;
  std::optional<int> skip_after_;
  int sweeps_ = 0;
  SweepTimes sweep_times_;
};

// Polls every line on a thread of its own until each has run the plan's
// rounds or `stop` is set, and returns when all have ended. Their messages
// go to `err` a whole line at a time. A line whose thread fails (memory) is
// reported and leaves the others running. Each line carries out the writes
// posted to its mailbox in `writes` (may be null) and closes it when it ends.
void poll_lines(std::vector<std::unique_ptr<PolledLine>>& lines, const PollPlan& plan, RoundPipeline& pipeline,
                SharedStream& err, const std::atomic<bool>& stop, WriteMailboxes* writes = nullptr);

}  // namespace runner
