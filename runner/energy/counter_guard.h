// Guarded energy counters: a reading that would make a counter go back is not
// taken, so no output and no report ever sees a decrease or the phantom
// energy of the climb back from a glitch.
//
// Per counter, a reading lower than the last accepted one is held: not
// accepted, counted. A first reading of 0 is pending: not accepted either,
// since a 0 may be a glitch before the real value (whose climb from 0 would
// be phantom energy), but not counted, since it is also what a counter that
// never moved reads (export of a meter that never exported): zeros that
// persist for kResetRounds rounds are accepted. A held run that
// persists for kResetRounds consecutive rounds, each reading at least the one
// before it (a counter counting again from a lower start), is a reset or a
// replacement of the meter: an event (the last accepted reading, the run's
// first reading, the run's first round) and from then on the counter counts
// what the meter counted before the reset plus what it counted after the run
// began. The time between the last round before and the run's first round
// counts no energy: the new start is the meter's own first reading, so a
// replacement meter that arrives with a reading on it adds nothing.
//
// Why 3: a single glitch (a 0, a stale or disturbed word) comes alone, and a
// second one straight after it is conceivable, a third that continues to
// count up from the second is not; at 1-minute rounds a real reset is taken
// within 3 minutes, and the counting from the run's first reading means
// nothing the meter counted during the wait is lost.
#pragma once

#include <array>
#include <cstdint>

#include "runner/energy/sample.h"

namespace runner::energy {

inline constexpr int kResetRounds = 3;

enum class Verdict : uint8_t {
  kAccepted,  // the reading is the counter's new value
  kHeld,      // not accepted: lower than the last accepted reading
  kPending,   // not accepted yet: a 0 before any reading was accepted
  kReset,     // accepted as the end of a held run that persisted: a reset or replacement
};

struct ResetEvent {
  Counter counter = Counter::kImportActive;
  int64_t time_ms = 0;     // the first round that read lower
  int64_t decided_ms = 0;  // the round that made the run persistent
  int64_t old_cwh = 0;     // the meter's last accepted reading before it
  int64_t new_cwh = 0;     // the meter's first reading of the run
};

class CounterGuard {
 public:
  // One reading, in time order. On kReset `event` (when given) is filled
  // but for its counter.
  Verdict feed(int64_t time_ms, int64_t reading, ResetEvent* event = nullptr);

  bool has_value() const { return has_value_; }
  // What the meter counted, across resets: the value outputs publish and
  // reports count.
  int64_t value() const { return offset_ + accepted_; }
  // The meter's own last accepted reading.
  int64_t reading() const { return accepted_; }
  uint64_t held() const { return held_; }
  uint32_t resets() const { return resets_; }

 private:
  bool has_value_ = false;
  int64_t accepted_ = 0;
  int64_t offset_ = 0;  // added to the meter's readings after resets
  // The held run that may become a reset.
  int run_ = 0;
  int64_t run_first_ = 0;
  int64_t run_last_ = 0;
  int64_t run_first_ms_ = 0;
  uint64_t held_ = 0;
  uint32_t resets_ = 0;
};

// What one round did to a meter's four counters.
struct RoundVerdict {
  std::array<Verdict, kCounterCount> verdicts{};
  std::array<ResetEvent, kCounterCount> resets{};  // the first reset_count are this round's
  int reset_count = 0;
  bool first_hold = false;    // this meter's first held reading: say so once
  bool out_of_order = false;  // not later than the round before: ignored altogether

  bool any_held() const;
};

// The four counters of one meter.
class MeterGuard {
 public:
  RoundVerdict feed(const Sample& sample);

  const CounterGuard& counter(Counter c) const { return counters_[index_of(c)]; }
  // The accepted values across resets (0 for a counter without one yet).
  Counters values() const;
  uint64_t held_rounds() const { return held_rounds_; }

 private:
  std::array<CounterGuard, kCounterCount> counters_{};
  bool has_round_ = false;
  int64_t last_ms_ = 0;
  uint64_t held_rounds_ = 0;
};

}  // namespace runner::energy
