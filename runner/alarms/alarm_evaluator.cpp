/*
 * Builds one slot per enabled alarm kind and phase from checked settings, then moves each slot
 * between inactive and active as readings arrive. update() counts abandoned rounds toward
 * meter_down, judges the other slots through observe() and step(), and returns the changes.
 * states() and active() only read the slots.
 */
#include "runner/alarms/alarm_evaluator.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace runner::alarms {

namespace {

// Rounds to the nearest millisecond, so a raise_s of 2.5 gives 2500.
int64_t to_ms(double seconds) {
  return std::llround(seconds * 1000);
}

// kPhaseCount marks a meter-wide slot and maps to kNoPhase.
const char* phase_name(std::size_t phase) {
  return phase < kPhaseCount ? kPhaseNames[phase] : kNoPhase;
}

// Gathers every refused setting into one message, each written as " key: message;", with the final
// semicolon dropped.
const AlarmSettings& checked(const AlarmSettings& settings) {
  const std::vector<SettingError> errors = check_alarm_settings(settings);
  if (errors.empty()) return settings;
  std::string text = "alarm settings:";
  for (const SettingError& error : errors) text += " " + error.key + ": " + error.message + ";";
  text.pop_back();
  throw std::invalid_argument(text);
}

}  // namespace

// limits_ is declared first, so checked() throws before any other member is set up.
AlarmEvaluator::AlarmEvaluator(const AlarmSettings& settings)
    : limits_(checked(settings)),
      raise_ms_(to_ms(settings.raise_s)),
      clear_ms_(to_ms(settings.clear_s)),
      meter_down_rounds_(settings.meter_down_rounds) {
  for (const KindInfo& info : kKinds) {
    if (!settings.kind_enabled(info.kind)) continue;
    if (info.per_phase) {
      // A per-phase kind gets one slot for each phase in order; any other kind gets a single slot
      // with phase kPhaseCount.
      for (std::size_t phase = 0; phase < kPhaseCount; ++phase) slots_.push_back({info.kind, phase});
    } else {
      slots_.push_back({info.kind, kPhaseCount});
    }
  }
}

std::vector<AlarmChange> AlarmEvaluator::update(const Reading& reading) {
  const int abandoned_before = abandoned_in_row_;
  // abandoned_before keeps the length of the run that a clear reports: with meter_down_rounds 3,
  // three abandoned rounds and then a completed one clear the alarm with value 3.
  abandoned_in_row_ = reading.completed ? 0 : abandoned_in_row_ + 1;
  std::vector<AlarmChange> changes;
  for (Slot& slot : slots_) {
    const char* name = kind_name(slot.kind);
    const char* phase = phase_name(slot.phase);
    if (slot.kind == AlarmKind::kMeterDown) {
      // Counted in rounds, not time: a sweep of many meters may take longer
      // than the interval, and one abandoned round is no meter down.
      const bool down = abandoned_in_row_ >= meter_down_rounds_;
      if (down != slot.active) {
        slot.active = down;
        slot.since_ms = reading.time_ms;
        slot.value = down ? abandoned_in_row_ : abandoned_before;
        slot.limit = meter_down_rounds_;
        changes.push_back({slot.kind, name, phase, down, slot.value, slot.limit, reading.time_ms});
      }
      continue;
    }
    // The other kinds skip abandoned rounds entirely, so their timing stays as it was.
    if (!reading.completed) continue;
    const Observation seen = observe(slot.kind, limits_, reading, slot.phase);
    if (!step(slot, seen, reading.time_ms)) continue;
    // A clear names the limit that was crossed (frequency has two).
    if (slot.active) {
      slot.value = seen.value;
      slot.limit = seen.limit;
    }
    changes.push_back({slot.kind, name, phase, slot.active, seen.value, slot.limit, reading.time_ms});
  }
  return changes;
}

// Advances one alarm by one judged round; true when it was raised or cleared.
bool AlarmEvaluator::step(Slot& slot, const Observation& seen, int64_t time_ms) const {
  const Verdict toward = slot.active ? Verdict::kInside : Verdict::kBeyond;
  // Only a verdict that points to the other state counts; any other verdict stops the timing, so
  // the wait starts again.
  if (seen.verdict != toward) {
    slot.timing = false;
    return false;
  }
  // A clock set back restarts the wait rather than stretching it.
  if (!slot.timing || time_ms < slot.timing_since_ms) {
    slot.timing = true;
    slot.timing_since_ms = time_ms;
  }
  // With raise_s 2, verdicts of beyond at 0 ms and at 1000 ms raise the alarm at the 2000 ms
  // round; a round inside in between restarts the count.
  if (time_ms - slot.timing_since_ms < (slot.active ? clear_ms_ : raise_ms_)) return false;
  slot.active = !slot.active;
  slot.timing = false;
  slot.since_ms = time_ms;
  return true;
}

AlarmState AlarmEvaluator::state_of(const Slot& slot) const {
  // An inactive slot reports 0 and kNoValue, hiding whatever its last alarm left.
  return {slot.kind,
          kind_name(slot.kind),
          phase_name(slot.phase),
          slot.active,
          slot.active ? slot.since_ms : 0,
          slot.active ? slot.value : kNoValue,
          slot.active ? slot.limit : kNoValue};
}

std::vector<AlarmState> AlarmEvaluator::states() const {
  std::vector<AlarmState> states;
  for (const Slot& slot : slots_) states.push_back(state_of(slot));
  return states;
}

std::vector<AlarmState> AlarmEvaluator::active() const {
  std::vector<AlarmState> states;
  for (const Slot& slot : slots_) {
    if (slot.active) states.push_back(state_of(slot));
  }
  return states;
}

}  // namespace runner::alarms
