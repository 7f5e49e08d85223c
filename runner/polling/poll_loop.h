// The polling loop of one line: every interval, one round per meter, one
// meter after the other (a meter that has stopped answering only every
// tenth time, meter_skip.h). Each round, completed or abandoned, becomes one
// RoundEvent, which the pipeline's stages complete and its sink (the fan-out
// of every output) receives. A meter's
// round that takes longer than the interval is reported on `err`, once per
// meter.
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <vector>

#include "line/setting.h"
#include "runner/bus/rtu_line.h"
#include "runner/meter/meter.h"
#include "runner/polling/meter_skip.h"
#include "runner/polling/round_stage.h"
#include "runner/polling/sweep_times.h"
#include "runner/polling/write_mailbox.h"

namespace runner {

struct PollPlan {
  double interval_s = 1.0;  // from the start of one round to the start of the next
  int rounds = 0;           // 0: until `stop` is set
  // Abandoned rounds in a row after which a meter is polled only every
  // kSkippedMeterEvery-th sweep; 0: never.
  int skip_after = kDefaultSkipAfter;
};

// The longest interval: a day.
constexpr double kMaxIntervalS = 86400;

// --interval/"interval_s" (seconds, 0 to a day), --rounds (the command
// line only) and --skip-after/"skip_after" (0 to 1000 rounds).
extern const line::Setting<PollPlan> kPollSettings[3];

// The most abandoned rounds in a row --skip-after takes.
constexpr int kMaxSkipAfter = 1000;

// Runs until the plan's rounds are done or `stop` is set (looked at between
// rounds and while waiting for the next); returns the number of sweeps run.
// A round's event says whether its meter is skipped from then on
// (MeterCounts::skipped); a skipped meter's sweeps without it have none.
// Each round goes through `pipeline`. `sweeps` (may be null) gets each whole
// sweep's times. The writes posted to `writes` (may be null) are carried out
// before each meter's round and while waiting for the next sweep.
int poll_meters(std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu, const PollPlan& plan,
                RoundPipeline& pipeline, std::ostream& err, const std::atomic<bool>& stop,
                SweepTimes* sweeps = nullptr, WriteMailbox* writes = nullptr);

}  // namespace runner
