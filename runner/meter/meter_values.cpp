/*
 * Turns a stored record into exact decimal values, one per view row. raw_of reads a row's raw
 * number at its width. ratio_product takes the PT and CT words from the same record. row_value
 * picks the scaling by row kind. values_of_record copies the bytes into the record struct and
 * fills every row, including the time row's empty value. record_stamp and stamp_seconds give the
 * record's own time as sortable seconds.
 */
#include "runner/meter/meter_values.h"

#include <cstring>
#include <ctime>

namespace runner {

namespace {

using json_view::RawRead;
using json_view::Ratios;
using json_view::RowKind;

// Checked at compile time so that decimals_of counts places exactly: 1000 strips to 1 and gives 3,
// while a divisor such as 25 would stop the build.
constexpr bool divisors_are_powers_of_ten() {
  for (const json_view::Row& row : json_view::kRows) {
    int32_t d = row.divisor;
    while (d > 1 && d % 10 == 0) d /= 10;
    if (d != 1) return false;
  }
  return true;
}
static_assert(divisors_are_powers_of_ten(), "values are exact decimals: every divisor is a power of ten");

int64_t raw_of(const json_view::Row& row, const AcrelADW300_Data_t& record) {
  switch (row.read) {
    case RawRead::kU16:
      return record_word(record, row.offset);
    case RawRead::kS16:
      // Sign-extended: a word of 0xFFFF gives -1 rather than 65535.
      return static_cast<int16_t>(record_word(record, row.offset));
    case RawRead::kWordPair:
      // The second word sits two bytes after the first in the record.
      return word_pair_value(record_word(record, row.offset), record_word(record, row.offset + 2u));
    case RawRead::kStamp:
      break;
  }
  return 0;
}

// The ratios as the record holds them. Their product with a 32-bit raw value
// stays inside 64 bits: 2^31 x 65535 x 65535 < 2^63.
int64_t ratio_product(Ratios ratios, const AcrelADW300_Data_t& record) {
  const int64_t pt = record_word(record, offsetof(AcrelADW300_Data_t, pt_ratio));
  const int64_t ct = record_word(record, offsetof(AcrelADW300_Data_t, ct_ratio));
  switch (ratios) {
    case Ratios::kVoltage:
      return pt;
    case Ratios::kCurrent:
      return ct;
    case Ratios::kBoth:
      return pt * ct;
    case Ratios::kNone:
      break;
  }
  // kNone, and any kind left unmatched, scales by 1.
  return 1;
}

}  // namespace

Decimal row_value(const json_view::Row& row, const AcrelADW300_Data_t& record) {
  const int64_t raw = raw_of(row, record);
  switch (row.kind) {
    case RowKind::kRatio:
      return {raw, 0};
    case RowKind::kReal:
      return {raw, decimals_of(row.divisor)};
    case RowKind::kInteger:
      // raw 2300 with PT 1 and divisor 10 gives {2300, 1}, i.e. 230.0 V; the mantissa carries the
      // ratio product and the divisor sets only the decimal places.
      return {raw * ratio_product(row.ratios, record), decimals_of(row.divisor)};
    case RowKind::kDiBit:
      // Digital inputs are one bit of the word: raw 0b0100 with bit 2 gives 1.
      return {(raw >> row.bit) & 1, 0};
    case RowKind::kTime:
      break;
  }
  // Time rows and any unlisted kind yield a default Decimal.
  return {};
}

MeterValues values_of_record(const RecordBytes& bytes) {
  AcrelADW300_Data_t record;
  // RecordBytes is exactly sizeof the struct, so the copy fills it whole.
  std::memcpy(&record, bytes.data(), sizeof record);
  MeterValues values{};
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) values[i] = row_value(json_view::kRows[i], record);
  return values;
}

TTime record_stamp(const RecordBytes& bytes) {
  TTime stamp;
  std::memcpy(&stamp, bytes.data() + offsetof(AcrelADW300_Data_t, update_time), sizeof stamp);
  return stamp;
}

int64_t stamp_seconds(const TTime& stamp) {
  std::tm fields{};
  fields.tm_year = stamp.year - 1900;
  fields.tm_mon = stamp.month - 1;
  fields.tm_mday = stamp.day;
  fields.tm_hour = stamp.hour;
  fields.tm_min = stamp.minute;
  fields.tm_sec = stamp.second;
  // timegm reads the fields as UTC, so no local zone or daylight shift is applied and the seconds
  // sort in the same order as the stamps.
  return static_cast<int64_t>(timegm(&fields));
}

}  // namespace runner
