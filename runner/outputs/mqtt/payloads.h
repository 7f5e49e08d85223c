// What the runner publishes about a meter: the state of a round and the
// health counters, as JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runner/core/clocks.h"
#include "runner/polling/round_event.h"

namespace runner::mqtt {

// {"line":..,"meter":..,"slave":..,"seq":..,"time":.., <name>: value ...,
//  "demand_window_s":900,"demand_kw":..,"demand_last_kw":..,"demand_last_end":..,
//  "demand_month_max_kw":..,"demand_month_max_end":.., "view":{...}}: each
// value under its ASCII name at the meter's own resolution (an energy
// counter's withheld reading left out: runner/stages/energy_stage.h), the
// demand where there is one (kW: the window in progress so far, the last
// completed window and the month's highest, with their ends), then the view
// exactly as the device returned it (code 801), last. `seq` rises by one with
// every round of the meter (without a store: every round of this run,
// abandoned ones too; with one: every round stored).
std::string state_payload(const RoundEvent& round, const std::string& meter_topic, std::optional<int64_t> seq);

// {"line":..,"meter":..,"slave":..,"time":..,"rounds_completed":..,"rounds_abandoned":..,
//  "errors":{"no-reply":..,...,"echo-mismatch":..}}
std::string health_payload(const RoundEvent& round, const std::string& meter_topic, WallClock::time_point time);

}  // namespace runner::mqtt
