/*
 * Writes views as CSV text. Fields are quoted by CSV rules and reals are printed as the shortest
 * text that reads back as the same float. The header and value writers walk the same row table and
 * both skip the time row, so each value lands under its own header.
 */
#include "runner/csv.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "adw300/json_view_rows.h"

namespace runner {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Each quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string csv_value(const Json::Value& value) {
  if (value.isNull()) return "";
  if (value.isString()) return csv_field(value.asString());
  if (value.isIntegral()) return value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
  // The view's reals are single-precision quotients: the shortest text that
  // reads back as the same float is what the meter meant.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value.asDouble());
  // Tries 1 to 9 significant digits and returns the first whose float reading equals the value as
  // a float; for example, 25.3 held as a float matches at three digits and gives "25.3". Otherwise
  // the nine-digit text is used.
  for (int digits = 1; digits <= 9; ++digits) {
    char shorter[32];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value.asDouble());
    if (std::strtof(shorter, nullptr) == static_cast<float>(value.asDouble())) return shorter;
  }
  return text;
}

void csv_view_header(std::ostream& out) {
  for (const json_view::Row& row : json_view::kRows) {
    if (row.kind == json_view::RowKind::kTime) continue;
    out << ',' << row.name;
    if (*row.unit != '\0') out << " [" << row.unit << ']';
  }
}

void csv_view_values(std::ostream& out, const Json::Value& view) {
  for (const json_view::Row& row : json_view::kRows) {
    if (row.kind == json_view::RowKind::kTime) continue;
    // A view that is not an object yields an empty cell for every column, so the row keeps the
    // header's column count.
    out << ',' << csv_value(view.isObject() ? view.get(row.key, Json::Value()) : Json::Value());
  }
}

}  // namespace runner
