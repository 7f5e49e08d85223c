/*
 * Turns text and a meter's values into CSV. csv_field quotes a field only when it must, and the
 * header and value rows walk the same view rows, skipping the same rows without a value, so every
 * value lands under its column.
 */
#include "runner/outputs/console/csv.h"

#include "adw300/json_view_rows.h"

namespace runner {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside is doubled: ab"c becomes "ab""c".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void append_csv_value_header(std::string* out) {
  for (const json_view::Row& row : json_view::kRows) {
    if (!has_value(row)) continue;
    *out += ',';
    *out += row.name;
    if (*row.unit != '\0') {
      *out += " [";
      *out += row.unit;
      *out += ']';
    }
  }
}

void append_csv_values(std::string* out, const MeterValues& values) {
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    if (!has_value(json_view::kRows[i])) continue;
    *out += ',';
    append_decimal(out, values[i]);
  }
}

}  // namespace runner
