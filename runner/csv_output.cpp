/*
 * Builds the --format csv lines. The header is the fixed columns, then the view columns from
 * csv.h, then the time row's name last. Each row fills the same order from a view text.
 */
#include "runner/csv_output.h"

#include <sstream>

#include "runner/csv.h"
#include "runner/log_line.h"
#include "runner/output.h"

namespace runner {

namespace {

const char* time_row_name() {
  for (const json_view::Row& row : json_view::kRows) {
    if (row.kind == json_view::RowKind::kTime) return row.name;
  }
  // Used when the row table has no time row, so the header still ends with a time column.
  return "update_time";
}

}  // namespace

std::string csv_header() {
  std::ostringstream header;
  header << "time,line,slave,name";
  csv_view_header(header);
  header << ',' << time_row_name();
  return header.str();
}

std::string csv_row(WallClock::time_point time, const std::string& line, int slave, const std::string& name,
                    const std::string& view_text) {
  Json::Value view;
  // Empty, unparsable or non-object text becomes an empty object, so the row is still written with
  // empty view cells.
  if (view_text.empty() || !parse_view(view_text, &view) || !view.isObject()) view = Json::Value(Json::objectValue);
  std::ostringstream row;
  row << iso_time(time, 0) << ',' << csv_field(line) << ',' << slave << ',' << csv_field(name);
  csv_view_values(row, view);
  std::string update_time;
  for (const json_view::Row& r : json_view::kRows) {
    // If the table had several time rows, the last one holding a string would win.
    if (r.kind == json_view::RowKind::kTime && view[r.key].isString()) update_time = view[r.key].asString();
  }
  row << ',' << csv_field(update_time);
  return row.str();
}

}  // namespace runner
