#include "runner/energy/counter_guard.h"

namespace runner::energy {

Verdict CounterGuard::feed(int64_t time_ms, int64_t reading, ResetEvent* event) {
  // A first reading of 0 may be a glitch before the real value: only a run of
  // zeros that persists is taken (the counter of a meter that never exported).
  const bool takes = has_value_ ? reading >= accepted_ : reading > 0;
  if (takes) {
    has_value_ = true;
    accepted_ = reading;
    run_ = 0;
    return Verdict::kAccepted;
  }
  if (reading >= 0 && run_ > 0 && reading >= run_last_) {
    ++run_;
    run_last_ = reading;
  } else {
    run_ = reading >= 0 ? 1 : 0;  // a negative reading never starts a run
    run_first_ = run_last_ = reading;
    run_first_ms_ = time_ms;
  }
  if (run_ < kResetRounds) {
    if (!has_value_) return Verdict::kPending;
    ++held_;
    return Verdict::kHeld;
  }
  run_ = 0;
  if (!has_value_) {  // zeros from the start
    has_value_ = true;
    accepted_ = reading;
    return Verdict::kAccepted;
  }
  if (event != nullptr) {
    event->time_ms = run_first_ms_;
    event->decided_ms = time_ms;
    event->old_cwh = accepted_;
    event->new_cwh = run_first_;
  }
  offset_ += accepted_ - run_first_;
  accepted_ = reading;
  ++resets_;
  return Verdict::kReset;
}

bool RoundVerdict::any_held() const {
  for (Verdict v : verdicts) {
    if (v == Verdict::kHeld) return true;
  }
  return false;
}

RoundVerdict MeterGuard::feed(const Sample& sample) {
  RoundVerdict round;
  if (has_round_ && sample.time_ms <= last_ms_) {
    round.out_of_order = true;
    round.verdicts.fill(Verdict::kPending);
    return round;
  }
  has_round_ = true;
  last_ms_ = sample.time_ms;
  const Counters readings = counters_of(sample);
  for (Counter c : kAllCounters) {
    ResetEvent& event = round.resets[round.reset_count];
    const Verdict v = counters_[index_of(c)].feed(sample.time_ms, readings[index_of(c)], &event);
    round.verdicts[index_of(c)] = v;
    if (v == Verdict::kReset) {
      event.counter = c;
      ++round.reset_count;
    }
  }
  if (round.any_held()) round.first_hold = held_rounds_++ == 0;
  return round;
}

Counters MeterGuard::values() const {
  Counters values{};
  for (Counter c : kAllCounters) values[index_of(c)] = counters_[index_of(c)].value();
  return values;
}

}  // namespace runner::energy
