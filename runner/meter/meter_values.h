// The meter's values, decoded once per round from the record's raw words:
// each member of the view's row table at the meter's own resolution, exactly
// (a phase voltage raw x PT / 10 V, a current raw x CT / 100 A, a power raw x
// PT x CT / 1000 kW, an energy raw x PT x CT / 100 kWh), by row. The view
// (code 801) keeps its own integer arithmetic, the host's contract; the
// gateway's outputs show these.
#pragma once

#include <array>
#include <cstdint>

#include "adw300/json_view_rows.h"
#include "adw300/record.h"
#include "runner/core/decimal.h"

namespace runner {

// The record exactly as the device handed it to the host.
using RecordBytes = std::array<unsigned char, sizeof(AcrelADW300_Data_t)>;

// By row of json_view::kRows; the time row holds no number (its text is the
// record's stamp).
using MeterValues = std::array<Decimal, json_view::kRowCount>;

MeterValues values_of_record(const RecordBytes& record);

// The value of one row of a record.
Decimal row_value(const json_view::Row& row, const AcrelADW300_Data_t& record);

// Whether a row carries a number (every row but the time stamp).
constexpr bool has_value(const json_view::Row& row) {
  return row.kind != json_view::RowKind::kTime;
}

// The record's own stamp (local time, as the host stamped it).
TTime record_stamp(const RecordBytes& record);
// The stamp as seconds since 1970, read as if it were UTC: ordered like the
// stamps, and printed back without a zone.
int64_t stamp_seconds(const TTime& stamp);

// Decimal places of a divisor that is a power of ten (1, 10, 100, 1000).
constexpr uint8_t decimals_of(int32_t divisor) {
  uint8_t decimals = 0;
  for (; divisor > 1; divisor /= 10) ++decimals;
  return decimals;
}

}  // namespace runner
