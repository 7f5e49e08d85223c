// What the energy stage (runner/stages/energy_stage.h) works out from a
// completed round, as the outputs read it from the round's event: which
// energy counters' readings are withheld, the guarded counters, the resets
// taken this round and the meter's demand.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "adw300/json_view_rows.h"
#include "runner/core/decimal.h"
#include "runner/energy/meter_energy.h"

namespace runner {

// An energy counter taken as reset or replaced by this round: it had read
// lower than its last accepted reading for energy::kResetRounds rounds.
struct CounterReset {
  std::size_t row = 0;         // in json_view::kRows
  int64_t first_lower_ms = 0;  // the first round that read lower (UTC ms)
  Decimal before;              // the last accepted reading
  Decimal after;               // the first lower reading: the meter counts on from it
};

struct EnergyReadout {
  // By row of json_view::kRows: the energy counters whose reading this round
  // is not published (lower than the last accepted one, or a first 0 not yet
  // taken). Every other row is published as read.
  std::bitset<json_view::kRowCount> withheld;
  // The four counters a report counts (energy::Counter order): what the
  // meter counted across resets, in hundredths; none before a reading of it
  // was accepted.
  std::array<std::optional<int64_t>, energy::kCounterCount> guarded_cwh{};
  std::vector<CounterReset> resets;  // taken this round
  // The window in progress so far, the last completed window and the
  // highest completed window of the month (period_max).
  energy::DemandNow demand;
  int64_t demand_window_ms = 0;
  // The meter's rounds so far with a reading held back (lower than the last
  // accepted one), and its resets.
  uint64_t held_rounds = 0;
  uint64_t resets_total = 0;
};

// A demand as the outputs write it: kW to the watt.
Decimal demand_kw(double kw);

}  // namespace runner
