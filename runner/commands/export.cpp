/*
 * Writes a store's rounds as CSV, JSON lines or a per-round table, optionally narrowed to one
 * chosen meter. Each round's values are decoded from its stored record. JSON also embeds the
 * plug-in's restored view, or null when there is no plug-in or the view is empty. The time range
 * always comes from the request's filter; only the meter fields are replaced by the chosen meter.
 */
#include "runner/commands/export.h"

#include <ostream>

#include "adw300/stamp_text.h"
#include "runner/core/json_text.h"
#include "runner/core/log_line.h"
#include "runner/core/meter_identity.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"
#include "runner/meter/restored_view.h"
#include "runner/outputs/console/csv.h"
#include "runner/outputs/console/csv_table.h"
#include "runner/outputs/console/printer.h"

namespace runner {

namespace {

WallClock::time_point received_time(const StoredRound& round) {
  return WallClock::time_point(std::chrono::milliseconds(round.received_ms));
}

std::string display_name(const StoredRound& round) {
  // An unnamed meter is shown by its slave label instead.
  return round.name.empty() ? slave_label(round.slave) : round.name;
}

void json_line(std::string* line, const StoredRound& round, const MeterValues& values, const std::string& view) {
  JsonOut json(line);
  json.begin_object();
  json.key("id").number(round.id);
  json.key("line").string(round.line);
  json.key("slave").number(round.slave);
  json.key("name").string(round.name);
  json.key("received").string(iso_utc(round.received_ms));
  json.key("stored").string(iso_stamp(round.stored_s));
  json.key("values");
  write_values(json, values);
  json.key("view");
  // An empty view becomes JSON null; a non-empty one is inserted as raw JSON text, not quoted.
  if (view.empty()) {
    json.null();
  } else {
    json.raw(view);
  }
  json.end_object();
}

std::string table_heading(const StoredRound& round) {
  // For line "line1", slave 2, name "incomer" and round 7, the first line is "line line1, " +
  // slave_label(2) + " (incomer), round 7". The received and stored times follow on an indented
  // second line.
  std::string heading = (round.line.empty() ? "" : "line " + round.line + ", ") + slave_label(round.slave);
  if (!round.name.empty()) heading += " (" + round.name + ")";
  return heading + ", round " + std::to_string(round.id) + "\n  received " + iso_utc(round.received_ms) +
         ", stored " + iso_stamp(round.stored_s);
}

}  // namespace

int export_rounds(const Plugin* plugin, const ExportRequest& request, std::ostream& out, std::ostream& err) {
  std::string line;
  try {
    Store store(request.store_path, Store::Access::kRead);
    RoundFilter filter = request.filter;
    // With no meter choice, every meter the filter allows is kept. With a choice, only line, slave
    // and name are overwritten, so the request's time range still applies.
    if (request.meter.any()) {
      const ChosenMeter chosen = choose_meter(store, request.meter);
      if (!chosen.meter) {
        note(err, LogLevel::kError) << chosen.message << std::endl;
        // The status is kExitIncomplete when no meter fits and kExitFailure when several do;
        // nothing has been written to out yet.
        return chosen.status;
      }
      const RoundFilter only = filter_of(*chosen.meter);
      filter.line = only.line;
      filter.slave = only.slave;
      filter.name = only.name;
    }
    // The CSV header is written before any row, even when no round follows. The optional byte
    // order mark comes before the header.
    if (request.format == OutputFormat::kCsv) out << (request.bom ? kUtf8Bom : "") << csv_header() << '\n';
    store.for_each(filter, [&](const StoredRound& round) {
      const MeterValues values = values_of_record(round.record);
      line.clear();
      switch (request.format) {
        case OutputFormat::kCsv:
          append_csv_row(&line, {received_time(round), round.line, round.slave, display_name(round), &values,
                                 record_stamp(round.record)});
          break;
        case OutputFormat::kJson:
          // Without a plug-in the view is left empty, which json_line writes as null.
          json_line(&line, round, values, plugin ? restored_view(*plugin, round.record) : std::string());
          break;
        case OutputFormat::kTable:
          line = values_table(table_heading(round), values, StampText(record_stamp(round.record)).str());
          break;
      }
      out << line << '\n';
      // A failed write ends the walk early.
      return static_cast<bool>(out);
    });
    out.flush();
  } catch (const StoreError& e) {
    out.flush();
    note(err, LogLevel::kError) << e.what() << std::endl;
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace runner
