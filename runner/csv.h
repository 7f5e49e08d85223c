// CSV of views, written the same way by `export` and `decode`: the view's
// members as columns by their ASCII names with the unit after the name
// ("voltage_a [V]", "power_factor_a"), the time member left out (each
// command has its own time columns), values as the view holds them.
#pragma once

#include <iosfwd>
#include <string>

#include <json/value.h>

namespace runner {

// A field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// A view value: integers as they are, reals as the shortest text that reads
// back as the same single-precision value, text quoted as needed.
std::string csv_value(const Json::Value& value);

// ",voltage_ratio,current_ratio,temperature_n [°C],...": the view's columns,
// each after a comma.
void csv_view_header(std::ostream& out);

// ",1,40,25.3,...": the view's values in the header's order, each after a
// comma; empty for a member the view lacks.
void csv_view_values(std::ostream& out, const Json::Value& view);

}  // namespace runner
