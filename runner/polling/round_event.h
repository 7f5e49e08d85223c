// One meter's round, as every output receives it: built once by the poll
// loop when the round ends, then shared, never changed. Outputs on other
// threads (the store's writer, the HTTP server) hold it by its shared
// pointer; none of them parses the view text again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/core/clocks.h"
#include "runner/core/meter_identity.h"
#include "runner/meter/meter.h"
#include "runner/meter/meter_values.h"
#include "runner/polling/energy_readout.h"

namespace runner {

struct RoundEvent {
  std::shared_ptr<const MeterIdentity> meter;
  int round = 0;  // the meter's rounds, counted from 1
  bool completed = false;
  RoundFailure failure;  // an abandoned round's first failed request

  MonoClock::time_point started{};  // RefreshStatus
  WallClock::time_point ended_at{};  // the silence after the last reply
  double wall_s = 0;  // from start to end
  double wire_s = 0;  // the least time the round's traffic takes on the line
  MeterCounts counts;  // the meter's counts after this round

  // A completed round's record exactly as the device handed it to the host,
  // its view exactly as code 801 returned it ("" when it is no JSON object)
  // and its values decoded from the record.
  bool has_record = false;  // the device stored one (it always does when a round completes)
  RecordBytes record{};
  std::string view_text;
  MeterValues values{};

  // Added by the round's stages (round_stage.h) before it is shared:
  // the alarms this round raised or cleared, and every alarm the meter is
  // judged for after it (both empty without alarms).
  std::vector<alarms::AlarmChange> alarm_changes;
  std::vector<alarms::AlarmState> alarm_states;
  // The energy stage's: withheld counters, guarded counters, resets and
  // demand (null without the stage, or for a round without a record).
  std::shared_ptr<const EnergyReadout> energy;

  // Set by the store once the round is committed: its id there.
  std::optional<int64_t> store_id;

  const MeterIdentity& who() const { return *meter; }
  // Whether an output publishes the row's value: every row but an energy
  // counter whose reading the energy stage withheld.
  bool publishes(std::size_t row) const { return !energy || !energy->withheld.test(row); }
};

using RoundEventPtr = std::shared_ptr<const RoundEvent>;

}  // namespace runner
