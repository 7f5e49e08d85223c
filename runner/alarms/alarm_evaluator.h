// The alarms of one meter, round by round. Each completed round is judged
// against every enabled kind's condition (conditions.h); an alarm is raised
// once its condition has held for raise_s and cleared once its value has
// been back inside by the clear margin for clear_s, so a value that wavers
// at a limit neither raises nor clears it. A round that is not to be judged
// for a kind (an idle phase for the power factor, a lost phase for
// undervoltage) leaves that alarm as it stands. An abandoned round leaves
// every alarm and its timing as they stand and counts toward meter_down.
// Time comes from the readings only.
#pragma once

#include <cstdint>
#include <vector>

#include "runner/alarms/alarm_kinds.h"
#include "runner/alarms/alarm_settings.h"
#include "runner/alarms/conditions.h"
#include "runner/alarms/reading.h"

namespace runner::alarms {

struct AlarmChange {
  AlarmKind kind;
  const char* alarm;  // kind_name(kind)
  const char* phase;  // "a", "b", "c", or "" for a meter-wide alarm
  bool raised;        // false: cleared
  double value;       // the round's: V, % (unbalance), |power factor|, Hz, °C, rounds abandoned (meter_down)
  double limit;       // the limit crossed, in the value's unit
  int64_t time_ms;    // the round's
};

// One alarm the meter is judged for (an enabled kind, per phase where it
// applies), active or not; while active, the change that raised it.
struct AlarmState {
  AlarmKind kind;
  const char* alarm;
  const char* phase;
  bool active;
  int64_t since_ms;  // raised at (active only)
  double value;      // at raising
  double limit;
};

class AlarmEvaluator {
 public:
  // Throws std::invalid_argument naming the settings that
  // check_alarm_settings() refuses.
  explicit AlarmEvaluator(const AlarmSettings& settings);

  // The alarms raised and cleared by this round, in the kinds' table order,
  // phase a, b, c within a kind.
  std::vector<AlarmChange> update(const Reading& reading);

  // Every alarm the meter is judged for, in the same order (none when the
  // settings disable alarms).
  std::vector<AlarmState> states() const;
  std::vector<AlarmState> active() const;

 private:
  struct Slot {
    AlarmKind kind;
    std::size_t phase;  // kPhaseCount for a meter-wide alarm
    bool active = false;
    bool timing = false;  // the condition toward the other state holds since `timing_since_ms`
    int64_t timing_since_ms = 0;
    int64_t since_ms = 0;
    double value = kNoValue;
    double limit = kNoValue;
  };

  bool step(Slot& slot, const Observation& seen, int64_t time_ms) const;
  AlarmState state_of(const Slot& slot) const;

  Limits limits_;
  int64_t raise_ms_;
  int64_t clear_ms_;
  int meter_down_rounds_;
  int abandoned_in_row_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace runner::alarms
