// CSV as every command writes it: a field quoted when it needs to be, and the
// meter's values as columns by their ASCII names with the unit after the
// name ("voltage_a [V]", "power_factor_a"), in the order of the view's rows,
// the time stamp left out (each table has its own time columns).
#pragma once

#include <string>

#include "runner/meter/meter_values.h"

namespace runner {

// A field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// ",voltage_ratio,current_ratio,temperature_n [°C],...": the value columns,
// each after a comma.
void append_csv_value_header(std::string* out);
// ",1,40,25.3,...": the values in the header's order, each after a comma.
void append_csv_values(std::string* out, const MeterValues& values);

// The byte order mark that spreadsheets need to read a file's UTF-8 units.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

}  // namespace runner
