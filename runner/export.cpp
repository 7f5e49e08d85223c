/*
 * Exports the rounds of a store as CSV, JSON lines or text tables. for_each_view walks the store's
 * selected rounds and passes each one to a visit, together with the view that restored_view
 * rebuilds from its record. export_rounds picks the rendering for each round and turns a
 * StoreError into a message and a failing exit status. Each record gets a fresh device, and the
 * view's time member is overwritten with the record's own stamp.
 */
#include "runner/export.h"

#include <cstring>
#include <memory>
#include <ostream>

#include <json/reader.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
#include "adw300/stamp_text.h"
#include "runner/csv.h"
#include "runner/decode.h"
#include "runner/device_control.h"
#include "runner/iso_time.h"
#include "runner/output.h"
#include "runner/runner_error.h"

namespace runner {

namespace {

// The view's member that holds the record's time stamp.
constexpr const char* time_key() {
  // Scans the view's row table for the first time row; the loop is constexpr, so this can be
  // evaluated at compile time.
  for (const json_view::Row& row : json_view::kRows) {
    if (row.kind == json_view::RowKind::kTime) return row.key;
  }
  return "";
}

Json::Value parse_view(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  // Empty text, text that does not parse and JSON that is not an object all give a null value,
  // which restored_view and export_rounds treat as no view.
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &view, nullptr) || !view.isObject()) {
    return Json::Value();
  }
  return view;
}

// The view written as the plug-in writes it (code 801).
std::string view_text(const Json::Value& view) {
  // FastWriter ends its output with a line feed; dropping it keeps the view as one line inside a
  // JSON line or a table.
  std::string text = Json::FastWriter().write(view);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Json::Value round_members(const StoredRound& round) {
  Json::Value members(Json::objectValue);
  members["id"] = static_cast<Json::Int64>(round.id);
  members["slave"] = round.slave;
  members["name"] = round.name;
  members["received"] = iso_utc(round.received_ms);
  members["stored"] = iso_stamp(round.stored_s);
  return members;
}

// The view's members by their ASCII names, the unit after the name:
// "voltage_a [V]", "power_factor_a". The time member is the "stored" column.
void csv_header(std::ostream& out) {
  out << "id,slave,name,received,stored";
  csv_view_header(out);
  out << '\n';
}

void csv_row(std::ostream& out, const StoredRound& round, const Json::Value& view) {
  out << round.id << ',' << round.slave << ',' << csv_field(round.name) << ',' << iso_utc(round.received_ms) << ','
      << iso_stamp(round.stored_s);
  csv_view_values(out, view);
  out << '\n';
}

std::string table_heading(const StoredRound& round) {
  std::string heading = "slave " + std::to_string(round.slave);
  // Slave 3 named incomer in round 12 gives "slave 3 (incomer), round 12", then an indented line
  // with the received and stored times; without a name the parentheses are left out.
  if (!round.name.empty()) heading += " (" + round.name + ")";
  return heading + ", round " + std::to_string(round.id) + "\n  received " + iso_utc(round.received_ms) +
         ", stored " + iso_stamp(round.stored_s);
}

}  // namespace

Json::Value restored_view(const Plugin& plugin, const RecordBytes& record) {
  // A device of its own per record: the view is rebuilt only when the
  // device's time has changed, which two records restored within one second
  // would not do on a shared device.
  const auto device = plugin.create_device();
  device->LoadFromCache(record.data(), static_cast<int>(record.size()));
  Json::Value view = parse_view(fetch_view(*device));
  if (view.isObject() && view.isMember(time_key())) {
    AcrelADW300_Data_t fields;
    // The record's leading bytes are read as the device's data structure to get update_time, the
    // stamp the record carried when it was saved.
    std::memcpy(&fields, record.data(), sizeof fields);
    view[time_key()] = StampText(fields.update_time).str();
  }
  return view;
}

void for_each_view(const Plugin& plugin, Store& store, const RoundFilter& filter,
                   const std::function<bool(const StoredRound&, const Json::Value& view)>& visit) {
  // The visit's result goes back to the store's walk, so a visit returning false stops it.
  store.for_each(filter, [&](const StoredRound& round) { return visit(round, restored_view(plugin, round.record)); });
}

int export_rounds(const Plugin& plugin, const ExportRequest& request, std::ostream& out, std::ostream& err) {
  try {
    Store store(request.store_path, Store::Access::kRead);
    // The CSV header is written before the walk, so a store with no selected rounds still gives a
    // header line.
    if (request.format == ExportFormat::kCsv) csv_header(out);
    for_each_view(plugin, store, request.filter, [&](const StoredRound& round, const Json::Value& view) {
      switch (request.format) {
        case ExportFormat::kCsv:
          csv_row(out, round, view);
          break;
        case ExportFormat::kJson:
          // A null view is passed on as empty text.
          out << json_line(round_members(round), view.isNull() ? std::string() : view_text(view)) << '\n';
          break;
        case ExportFormat::kTable:
          out << view_table(table_heading(round), view.isNull() ? std::string() : view_text(view)) << '\n';
          break;
      }
      // A failed output stream ends the walk, but the exit status stays kExitOk, since only
      // StoreError is caught.
      return static_cast<bool>(out);
    });
    out.flush();
  } catch (const StoreError& e) {
    // Rows already written are flushed before the message, so out keeps the rounds exported before
    // the failure.
    out.flush();
    err << "adw300-host: " << e.what() << std::endl;
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace runner
