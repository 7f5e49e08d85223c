// The one CSV layout of rounds, for live --format csv and `export --format
// csv` alike: a header of column names with units, then one row per meter
// and round: its local time in ISO 8601 to the millisecond, line, slave,
// meter name, the values (csv.h) and the record's own time stamp as the view
// writes it (update_time).
#pragma once

#include <string>

#include "runner/core/clocks.h"
#include "runner/meter/meter_values.h"

namespace runner {

// "time,line,slave,name,voltage_ratio,current_ratio,temperature_n [°C],...,update_time"
std::string csv_header();

struct CsvRound {
  WallClock::time_point time;
  std::string line;
  int slave = 0;
  std::string name;  // the meter's display name
  const MeterValues* values = nullptr;
  TTime stamp{};
};

void append_csv_row(std::string* out, const CsvRound& round);

}  // namespace runner
