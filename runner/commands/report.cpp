/*
 * Turns each meter's energy rows from meter_rows into CSV, JSON lines or a padded table. One list
 * of Column descriptors drives all three formats: each column has a name, a unit, the formats it
 * appears in, and a function that makes a Cell from one meter's row. columns_for drops the columns
 * the chosen format skips. report_energy opens the store read-only and picks one meter or all of
 * them. CSV and JSON are streamed row by row; the table collects every row first, because its
 * widths depend on every cell.
 */
#include "runner/commands/report.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <ostream>

#include "runner/commands/energy_rows.h"
#include "runner/core/json_text.h"
#include "runner/core/log_line.h"
#include "runner/core/meter_identity.h"
#include "runner/core/runner_error.h"
#include "runner/outputs/console/csv.h"
#include "runner/polling/energy_readout.h"
#include "runner/stages/energy_counters.h"

namespace runner {

namespace {

// What a column reads: one meter's row.
struct Line {
  // References only: a Line must not outlive the meter and row it points at. In report_energy both
  // outlive each loop iteration that uses the Line.
  const StoredMeter& meter;
  const energy::ReportRow& row;
};

// A cell: a number (its text exact), a text, a yes or no, or nothing.
struct Cell {
  // The kind decides how each format writes the cell. JSON writes number text raw, text quoted, a
  // bool as true or false, and null as null. CSV leaves a null field empty.
  enum class Kind { kNumber, kText, kBool, kNull };
  Kind kind = Kind::kNull;
  std::string text;
  bool yes = false;
};

// The text comes from append_decimal on the Decimal itself, so the digits stored reach the output
// without passing through a double.
Cell number(const Decimal& value) {
  Cell cell{Cell::Kind::kNumber, {}, false};
  append_decimal(&cell.text, value);
  return cell;
}
Cell number(int64_t value) {
  return number(Decimal{value, 0});
}
// A share or a ratio to `decimals` places.
Cell rounded(double value, uint8_t decimals) {
  // Scales by 10^decimals and rounds half away from zero to an integer mantissa. For example,
  // 0.98765 at 4 places gives llround(9876.5) = 9877, which becomes Decimal{9877, 4}.
  return number(Decimal{std::llround(value * std::pow(10.0, decimals)), decimals});
}
Cell text(std::string value) {
  return {Cell::Kind::kText, std::move(value), false};
}
Cell boolean(bool value) {
  // Keeps both forms: JSON uses `yes`, CSV writes the text, and the table prints "gap" or nothing.
  return {Cell::Kind::kBool, value ? "true" : "false", value};
}

// Where a column appears: everywhere, in CSV and JSON only (for machines),
// or in the table only (for people).
enum class Use { kAll, kMachine, kTable };

struct Column {
  std::string name;  // the JSON key; CSV and the table add the unit
  std::string unit;
  Use use;
  std::function<Cell(const Line&)> cell;

  // For example "hours [h]"; a column with no unit keeps its bare name.
  std::string heading() const { return unit.empty() ? name : name + " [" + unit + "]"; }
};

// Local time as the period's edge had it: "2026-03-29T00:00:00+01:00".
std::string local_text(int64_t utc_ms, int64_t offset_ms) {
  // Adds the offset to the UTC milliseconds and floors to whole seconds, so times before the epoch
  // round down. gmtime_r then gives the wall clock at that offset, whatever the process's own zone
  // is.
  const time_t wall = static_cast<time_t>(energy::floor_div(utc_ms + offset_ms, energy::kSecondMs));
  tm civil{};
  gmtime_r(&wall, &civil);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &civil);
  // The sign comes from offset_ms and the size from its absolute value, so -5400000 ms is 90
  // minutes, written "-01:30". Seconds within the offset are dropped.
  const int64_t minutes = std::abs(offset_ms) / energy::kMinuteMs;
  char zone[12];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset_ms < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return std::string(text) + zone;
}

std::string meter_label(const StoredMeter& meter) {
  // The meter's name, or its slave label when it has no name, prefixed with "line/" when a line is
  // set.
  std::string label = meter.name.empty() ? slave_label(meter.slave) : meter.name;
  return meter.line.empty() ? label : meter.line + "/" + label;
}

const char* unit_of(energy::Counter c) {
  // The unit comes from the counter's row in json_view::kRows, reached through kCounterRows.
  return json_view::kRows[kCounterRows[energy::index_of(c)]].unit;
}

// The columns, in order; with tariffs, two more per tariff.
std::vector<Column> report_columns(const std::vector<std::string>& tariffs) {
  // The fixed leading columns. The table shows the combined "meter" label, while CSV and JSON
  // carry line, slave and name separately.
  std::vector<Column> columns = {
      {"meter", "", Use::kTable, [](const Line& l) { return text(meter_label(l.meter)); }},
      {"line", "", Use::kMachine, [](const Line& l) { return text(l.meter.line); }},
      {"slave", "", Use::kMachine, [](const Line& l) { return number(int64_t{l.meter.slave}); }},
      {"name", "", Use::kMachine, [](const Line& l) { return text(l.meter.name); }},
      {"start", "", Use::kAll, [](const Line& l) { return text(local_text(l.row.start_ms, l.row.start_offset_ms)); }},
      {"end", "", Use::kAll, [](const Line& l) { return text(local_text(l.row.end_ms, l.row.end_offset_ms)); }},
      {"hours", "h", Use::kMachine,
       [](const Line& l) { return rounded(static_cast<double>(l.row.end_ms - l.row.start_ms) / energy::kHourMs, 4); }},
      {"rounds", "", Use::kMachine, [](const Line& l) { return number(int64_t{l.row.rounds}); }},
      {"coverage", "", Use::kAll, [](const Line& l) { return rounded(l.row.coverage, 4); }},
      {"gap", "", Use::kAll, [](const Line& l) { return boolean(l.row.gap); }},
  };
  // The counters' readings at both edges, kept in hundredths and converted by from_hundredths.
  // These are machine-only, and all pairs come before the energies added by the next loop.
  for (energy::Counter c : energy::kAllCounters) {
    const std::string name = energy::name_of(c);
    const size_t i = energy::index_of(c);
    columns.push_back({name + "_start", unit_of(c), Use::kMachine,
                       [i](const Line& l) { return number(from_hundredths(l.row.start_cwh[i])); }});
    columns.push_back({name + "_end", unit_of(c), Use::kMachine,
                       [i](const Line& l) { return number(from_hundredths(l.row.end_cwh[i])); }});
  }
  for (energy::Counter c : energy::kAllCounters) {
    columns.push_back({energy::name_of(c), unit_of(c), Use::kAll,
                       [c](const Line& l) { return number(from_hundredths(l.row.energy_cwh(c))); }});
  }
  columns.push_back({"max_demand", json_view::kKilowatts, Use::kAll, [](const Line& l) {
                       // A row without a maximum demand gives null here, and the next column is
                       // null as well.
                       return l.row.max_demand ? number(demand_kw(l.row.max_demand->kw)) : Cell{};
                     }});
  // The end of the window: a demand is stamped with it.
  columns.push_back({"max_demand_end", "", Use::kAll, [](const Line& l) {
                       if (!l.row.max_demand) return Cell{};
                       const int64_t end = l.row.max_demand->end_ms;
                       // Its window ends in the period, where the zone's offset is one of its edges'.
                       const int64_t offset = end < l.row.end_ms ? l.row.start_offset_ms : l.row.end_offset_ms;
                       return text(local_text(end, offset));
                     }});
  columns.push_back({"power_factor", "", Use::kAll, [](const Line& l) {
                       const std::optional<double> pf = l.row.power_factor();
                       // Null when the row has no power factor.
                       return pf ? rounded(*pf, 4) : Cell{};
                     }});
  columns.push_back(
      {"held_rounds", "", Use::kMachine, [](const Line& l) { return number(int64_t{l.row.held_rounds}); }});
  columns.push_back({"resets", "", Use::kMachine, [](const Line& l) { return number(int64_t{l.row.resets}); }});
  // Precondition: every row's tariffs holds at least as many entries as `tariffs` names, in the
  // same order, because column t reads l.row.tariffs[t].
  for (size_t t = 0; t < tariffs.size(); ++t) {
    columns.push_back({std::string("energy_active_import_") + tariffs[t], json_view::kKilowattHours, Use::kAll,
                       [t](const Line& l) { return number(from_hundredths(l.row.tariffs[t].import_cwh)); }});
    columns.push_back({std::string("energy_active_export_") + tariffs[t], json_view::kKilowattHours, Use::kAll,
                       [t](const Line& l) { return number(from_hundredths(l.row.tariffs[t].export_cwh)); }});
  }
  return columns;
}

std::vector<Column> columns_for(const std::vector<Column>& all, OutputFormat format) {
  // kAll columns are always kept. The table drops kMachine columns, and CSV and JSON drop kTable
  // columns.
  const Use skipped = format == OutputFormat::kTable ? Use::kMachine : Use::kTable;
  std::vector<Column> kept;
  for (const Column& column : all) {
    if (column.use != skipped) kept.push_back(column);
  }
  return kept;
}

void csv_line(std::string* out, const std::vector<Column>& columns, const Line& line) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) *out += ',';
    const Cell cell = columns[i].cell(line);
    // Only text goes through csv_field. Numbers and booleans are written bare, and a null leaves
    // nothing between the commas.
    if (cell.kind != Cell::Kind::kNull) *out += cell.kind == Cell::Kind::kText ? csv_field(cell.text) : cell.text;
  }
}

void json_line(std::string* out, const std::vector<Column>& columns, const Line& line) {
  // Keys are written in column order, so every JSON line has the same key order.
  JsonOut json(out);
  json.begin_object();
  for (const Column& column : columns) {
    json.key(column.name);
    const Cell cell = column.cell(line);
    switch (cell.kind) {
      case Cell::Kind::kNumber:
        json.raw(cell.text);
        break;
      case Cell::Kind::kText:
        json.string(cell.text);
        break;
      case Cell::Kind::kBool:
        json.boolean(cell.yes);
        break;
      case Cell::Kind::kNull:
        json.null();
        break;
    }
  }
  json.end_object();
}

// Columns padded to their widest cell, the units under the names; columns
// of numbers to the right.
class Table {
 public:
  // numeric_ starts all false. A column becomes right-aligned once any row gives it a number, so a
  // column with only nulls stays left-aligned.
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)), numeric_(columns_.size(), false) {}

  void add(const Line& line) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < columns_.size(); ++i) {
      const Cell cell = columns_[i].cell(line);
      if (cell.kind == Cell::Kind::kNumber) numeric_[i] = true;
      // The only boolean column is gap, so a true cell reads "gap" and a false one is left blank.
      cells.push_back(cell.kind == Cell::Kind::kBool ? (cell.yes ? "gap" : "") : cell.text);
    }
    rows_.push_back(std::move(cells));
  }

  void write(std::ostream& out) const {
    std::vector<std::string> names, units;
    for (const Column& column : columns_) {
      names.push_back(column.name);
      units.push_back(column.unit.empty() ? "" : "[" + column.unit + "]");
    }
    std::vector<size_t> widths(columns_.size(), 0);
    // Widths cover the names line, the units line and every row, so the headings line up with the
    // data under the same alignment.
    for (const auto* cells : {&names, &units}) widen(*cells, widths);
    for (const auto& cells : rows_) widen(cells, widths);
    for (const auto* cells : {&names, &units}) out << padded(*cells, widths) << '\n';
    for (const auto& cells : rows_) out << padded(cells, widths) << '\n';
  }

 private:
  static void widen(const std::vector<std::string>& cells, std::vector<size_t>& widths) {
    for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  std::string padded(const std::vector<std::string>& cells, const std::vector<size_t>& widths) const {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      // Never negative, since each width is the maximum over every line, this one included.
      const size_t pad = widths[i] - cells[i].size();
      if (i > 0) line += "  ";
      if (numeric_[i]) line.append(pad, ' ');
      line += cells[i];
      // A left-aligned last column gets no padding, so lines end without trailing spaces.
      if (!numeric_[i] && i + 1 < cells.size()) line.append(pad, ' ');
    }
    return line;
  }

  std::vector<Column> columns_;
  std::vector<bool> numeric_;  // a column with a number in it
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace

int report_energy(const ReportRequest& request, std::ostream& out, std::ostream& err) {
  // With no tariffs the list is empty and no tariff columns are added.
  const std::vector<std::string> tariffs =
      request.options.tariffs ? request.options.tariffs->names() : std::vector<std::string>{};
  const std::vector<Column> columns = columns_for(report_columns(tariffs), request.format);
  try {
    Store store(request.store_path, Store::Access::kRead);
    std::vector<StoredMeter> meters;
    // An explicit choice that matches no single meter logs the chooser's message and returns its
    // status.
    if (request.meter.any()) {
      const ChosenMeter chosen = choose_meter(store, request.meter);
      if (!chosen.meter) {
        note(err, LogLevel::kError) << chosen.message << std::endl;
        return chosen.status;
      }
      meters.push_back(*chosen.meter);
    } else {
      meters = store.meters();
    }
    if (meters.empty()) {
      note(err, LogLevel::kError) << "store " << request.store_path << " holds no meter" << std::endl;
      return kExitFailure;
    }
    // One zone object serves every meter's rows.
    energy::LocalZone zone;
    std::optional<Table> table;
    std::string text;
    if (request.format == OutputFormat::kTable) table.emplace(columns);
    if (request.format == OutputFormat::kCsv) {
      // The BOM goes only before the heading line. `text` is then reused as the buffer for each
      // row.
      text = request.bom ? kUtf8Bom : "";
      for (size_t i = 0; i < columns.size(); ++i) text += (i > 0 ? "," : "") + csv_field(columns[i].heading());
      out << text << '\n';
    }
    for (const StoredMeter& meter : meters) {
      const std::vector<energy::ReportRow> rows = meter_rows(store, meter, request.options, zone);
      for (const energy::ReportRow& row : rows) {
        const Line line{meter, row};
        text.clear();
        switch (request.format) {
          case OutputFormat::kCsv:
            csv_line(&text, columns, line);
            out << text << '\n';
            break;
          case OutputFormat::kJson:
            json_line(&text, columns, line);
            out << text << '\n';
            break;
          case OutputFormat::kTable:
            table->add(line);
            break;
        }
      }
    }
    // The table is written once, after every meter's rows have been added.
    if (table) table->write(out);
    out.flush();
  } catch (const StoreError& e) {
    // Flushes the rows already streamed before the error is logged. In table mode nothing has been
    // written yet.
    out.flush();
    note(err, LogLevel::kError) << e.what() << std::endl;
    return kExitFailure;
  } catch (const std::invalid_argument& e) {
    note(err, LogLevel::kError) << "report: " << e.what() << std::endl;
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace runner
