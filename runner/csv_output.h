// --format csv: a header of column names with units, then one row per meter
// and completed round: the round's local time in ISO 8601, line, slave, meter name
// and the view's 55 members (the columns of runner/csv.h, then the view's own
// time text as update_time).
#pragma once

#include <string>

#include "runner/snapshot.h"

namespace runner {

// "time,line,slave,name,voltage_ratio,current_ratio,temperature_n [°C],...,update_time"
std::string csv_header();

std::string csv_row(WallClock::time_point time, const std::string& line, int slave, const std::string& name,
                    const std::string& view_text);

}  // namespace runner
