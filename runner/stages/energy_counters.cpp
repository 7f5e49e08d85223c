/*
 * Converts decimal energy values into integer hundredths and builds energy samples of a report's
 * four counters, either from a round's decoded values or by decoding just those four rows from a
 * stored record.
 */
#include "runner/stages/energy_counters.h"

namespace runner {

int64_t hundredths(const Decimal& value) {
  int64_t units = value.units;
  // Scales up when there are fewer than two decimals and down, truncating toward zero, when there
  // are more. Example: {1234, 1} gives 12340 and {12345, 3} gives 1234.
  for (uint8_t d = value.decimals; d < 2; ++d) units *= 10;
  for (uint8_t d = value.decimals; d > 2; --d) units /= 10;
  return units;
}

energy::Sample sample_of(const MeterValues& values, int64_t time_ms) {
  energy::Sample sample;
  sample.time_ms = time_ms;
  sample.import_cwh = hundredths(values[kCounterRows[0]]);
  sample.export_cwh = hundredths(values[kCounterRows[1]]);
  sample.reactive_import_cvarh = hundredths(values[kCounterRows[2]]);
  sample.reactive_export_cvarh = hundredths(values[kCounterRows[3]]);
  return sample;
}

// row_value decodes only each counter's row, not the whole record.
energy::Sample sample_of_record(const AcrelADW300_Data_t& record, int64_t time_ms) {
  energy::Sample sample;
  sample.time_ms = time_ms;
  sample.import_cwh = hundredths(row_value(json_view::kRows[kCounterRows[0]], record));
  sample.export_cwh = hundredths(row_value(json_view::kRows[kCounterRows[1]], record));
  sample.reactive_import_cvarh = hundredths(row_value(json_view::kRows[kCounterRows[2]], record));
  sample.reactive_export_cvarh = hundredths(row_value(json_view::kRows[kCounterRows[3]], record));
  return sample;
}

}  // namespace runner
