/*
 * Builds the CSV header and one row per round, in the same column order: time, line, slave, name,
 * the value columns from csv.h, then update_time.
 */
#include "runner/outputs/console/csv_table.h"

#include "adw300/stamp_text.h"
#include "runner/core/time_text.h"
#include "runner/outputs/console/csv.h"

namespace runner {

std::string csv_header() {
  std::string header = "time,line,slave,name";
  append_csv_value_header(&header);
  header += ",update_time";
  return header;
}

void append_csv_row(std::string* out, const CsvRound& round) {
  *out += iso_time(round.time, 3);
  *out += ',';
  *out += csv_field(round.line);
  *out += ',';
  *out += std::to_string(round.slave);
  *out += ',';
  *out += csv_field(round.name);
  // No comma before the values: each value brings its own. values must point at the round's
  // values.
  append_csv_values(out, *round.values);
  *out += ',';
  const StampText stamp(round.stamp);
  out->append(stamp.begin(), stamp.end());
}

}  // namespace runner
