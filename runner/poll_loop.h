// The polling loop: every interval, one round per meter, one meter after the
// other; each completed round's view goes to the printer with the round's
// wall time (RefreshStatus to the silence after the last reply) and its wire
// floor (the least time the requests it sent and their replies take on the
// line), and each abandoned round's first failure. A meter's round that
// takes longer than the interval is reported on `err`, once per meter.
// Each round's outcome, completed or not, also goes to `snapshots` (the
// HTTP server's board) when it is given.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "runner/meter.h"
#include "runner/output.h"
#include "runner/rtu_line.h"
#include "runner/snapshot.h"
#include "runner/sweep_times.h"

namespace runner {

struct PollPlan {
  double interval_s = 1.0;  // from the start of one round to the start of the next
  int rounds = 0;           // 0: until `stop` is set
  bool raw = false;         // --raw: each round's registers beside its view
};

// What else hears of each round, on the polling thread (MQTT). It must not
// wait on anything slow: it hands the round over and returns.
class RoundListener {
 public:
  virtual ~RoundListener() = default;
  virtual void round_completed(const Meter& meter, int round, const std::string& view) = 0;
  virtual void round_abandoned(const Meter& meter, int round) = 0;
};

// Where a meter's completed round goes: printed at once, or stored first
// (--store). Called on the polling thread: it must not wait on a disk.
class RoundSink {
 public:
  virtual ~RoundSink() = default;
  virtual void round_done(const Meter& meter, int round, const std::string& view, const RoundTime& time,
                          std::ostream& err) = 0;
};

// Prints each round's view as it completes.
class PrintRounds : public RoundSink {
 public:
  explicit PrintRounds(Printer& printer) : printer_(printer) {}
  void round_done(const Meter& meter, int round, const std::string& view, const RoundTime& time,
                  std::ostream& err) override;

 private:
  Printer& printer_;
};

// Runs until the plan's rounds are done or `stop` is set (looked at between
// rounds and while waiting for the next); returns the number of rounds run.
// `listener` and `snapshots` may be null.
// Abandoned rounds and --raw go to `printer` at once.
int poll_meters(std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu, const PollPlan& plan, RoundSink& sink,
                Printer& printer, std::ostream& err, const std::atomic<bool>& stop, RoundListener* listener = nullptr,
                SweepTimes* sweeps = nullptr, SnapshotPublisher* snapshots = nullptr);

// The meter's counts as the outputs show them.
MeterHealth health_of(const Meter& meter);

}  // namespace runner
