// The view's energy counters as the energy computations (runner/energy/)
// count them: in hundredths of kWh or kvarh, the PT and CT ratios applied.
// The live stage reads them from a round's decoded values, a report from a
// stored record's bytes (only these four rows decoded).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "adw300/json_view_rows.h"
#include "adw300/record.h"
#include "runner/core/decimal.h"
#include "runner/energy/sample.h"
#include "runner/meter/meter_values.h"

namespace runner {

// The rows of a report's four counters, in energy::Counter order.
constexpr std::array<std::size_t, energy::kCounterCount> counter_rows() {
  std::array<std::size_t, energy::kCounterCount> rows{};
  for (std::size_t c = 0; c < energy::kCounterCount; ++c) rows[c] = json_view::index_of_name(energy::kCounterNames[c]);
  return rows;
}
inline constexpr std::array<std::size_t, energy::kCounterCount> kCounterRows = counter_rows();

// A kWh or kvarh row of the view: an energy counter.
constexpr bool is_energy_row(const json_view::Row& row) {
  return json_view::same_text(row.unit, json_view::kKilowattHours) ||
         json_view::same_text(row.unit, json_view::kKilovarHours);
}

constexpr bool counters_are_energy_rows() {
  for (std::size_t row : kCounterRows) {
    if (row == json_view::kRowCount || !is_energy_row(json_view::kRows[row])) return false;
  }
  return true;
}
static_assert(counters_are_energy_rows(), "a report's four counters are energy counters of the view");

// An energy value in hundredths: the view's energies have two decimals
// whatever the ratios.
int64_t hundredths(const Decimal& value);
constexpr Decimal from_hundredths(int64_t cwh) {
  return Decimal{cwh, 2};
}

energy::Sample sample_of(const MeterValues& values, int64_t time_ms);
energy::Sample sample_of_record(const AcrelADW300_Data_t& record, int64_t time_ms);

}  // namespace runner
