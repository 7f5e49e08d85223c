/*
 * Turns each round into an alarms::Reading and runs it through that meter's AlarmEvaluator, then
 * stores the evaluator's changes and states on the round event for later stages. Every row the
 * reading uses is resolved by name at compile time and checked by static_assert. Evaluators are
 * held in settings order and picked by the meter's index.
 */
#include "runner/stages/alarm_stage.h"

#include <array>

#include "adw300/json_view_rows.h"

namespace runner {

namespace {

using json_view::index_of_name;
using Phases = std::array<std::size_t, alarms::kPhaseCount>;

// The rows the alarms read, by phase a, b, c.
constexpr Phases kVoltageRows{index_of_name("voltage_a"), index_of_name("voltage_b"), index_of_name("voltage_c")};
constexpr Phases kCurrentRows{index_of_name("current_a"), index_of_name("current_b"), index_of_name("current_c")};
constexpr Phases kPowerFactorRows{index_of_name("power_factor_a"), index_of_name("power_factor_b"),
                                  index_of_name("power_factor_c")};
constexpr std::size_t kFrequencyRow = index_of_name("frequency");
constexpr std::size_t kTemperatureRow = index_of_name("temperature_n");

constexpr bool are_rows(const Phases& rows) {
  for (std::size_t row : rows) {
    if (row == json_view::kRowCount) return false;
  }
  return true;
}
static_assert(are_rows(kVoltageRows) && are_rows(kCurrentRows) && are_rows(kPowerFactorRows) &&
                  kFrequencyRow != json_view::kRowCount && kTemperatureRow != json_view::kRowCount,
              "every value the alarms read is a member of the view");

// Phases are read in a, b, c order; an absent value reads as 0.
std::array<double, alarms::kPhaseCount> phases(const MeterValues& values, const Phases& rows) {
  return {values[rows[0]].as_double(), values[rows[1]].as_double(), values[rows[2]].as_double()};
}

}  // namespace

// The reading is dated by the round's wall-clock end.
alarms::Reading alarm_reading(const RoundEvent& event) {
  alarms::Reading reading;
  reading.time_ms = ms_since_epoch(event.ended_at);
  // A round that completed without a record has no values to judge.
  reading.completed = event.completed && event.has_record;
  // An unfinished reading leaves every value at its default.
  if (!reading.completed) return reading;
  reading.voltage_v = phases(event.values, kVoltageRows);
  reading.current_a = phases(event.values, kCurrentRows);
  reading.power_factor = phases(event.values, kPowerFactorRows);
  reading.frequency_hz = event.values[kFrequencyRow].as_double();
  reading.temperature_c = event.values[kTemperatureRow].as_double();
  return reading;
}

AlarmStage::AlarmStage(const std::vector<alarms::AlarmSettings>& settings_by_meter) {
  evaluators_.reserve(settings_by_meter.size());
  // One evaluator per settings entry, in order, so entry i serves the meter whose index is i.
  for (const alarms::AlarmSettings& settings : settings_by_meter) evaluators_.emplace_back(settings);
}

void AlarmStage::on_round(RoundEvent& event) {
  const std::size_t index = event.meter->index;
  // A meter with no settings entry gets no alarm fields on its event.
  if (index >= evaluators_.size()) return;
  alarms::AlarmEvaluator& evaluator = evaluators_[index];
  // update runs before states() so the states reflect this round.
  event.alarm_changes = evaluator.update(alarm_reading(event));
  event.alarm_states = evaluator.states();
}

}  // namespace runner
