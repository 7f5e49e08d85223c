// What the runner prints on its standard output. JSON: one object per line,
// {"round","round_ms","slave","wire_ms","view"} per meter and completed
// round, and {"result","echo","slave","write"} per write. Table: the same for
// people, each view member with its key, value and unit. CSV: a header, then
// a row per meter and completed round (runner/csv_output.h); the writes'
// results go to standard error there, so the output stays one table.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <json/value.h>

#include "runner/meter.h"
#include "runner/meter_tag.h"
#include "runner/options.h"
#include "runner/snapshot.h"

namespace runner {

// How long a round took, and the least it could take on the line.
struct RoundTime {
  double wall_s = 0;
  double wire_s = 0;
  WallClock::time_point ended_at{};  // when the round ended (CSV's time column)
};

class Printer {
 public:
  // Each line names the meter's line ("line"), slave id ("slave") and, for
  // a meter with a name in the site file, its name ("name"). `err` takes
  // what is no row of CSV: writes, failures, --raw and the summary.
  Printer(std::ostream& out, std::ostream& err, OutputFormat format);

  // `store_id`: the round's id in the store (--store), printed as "store_id".
  void view(const MeterTag& meter, int round, const std::string& view_text, const RoundTime& time,
            std::optional<int64_t> store_id = std::nullopt);
  // --raw: each member's register(s), raw words and value; in JSON a line of
  // its own, {"raw":{...},"round","slave"}, so that "view" stays as code 801
  // returns it.
  void raw(const Meter& meter, int round, const std::string& view_text);
  // An abandoned round: {"error","registers","round","slave","time"}.
  void failure(const Meter& meter, int round);
  void write_result(const Meter& meter, const WriteRequest& write, const WriteOutcome& outcome);
  // At the end: {"slave","summary":{"errors":{...},"rounds_abandoned","rounds_completed"}}.
  void summary(const Meter& meter);

 private:
  // "line", "slave" and, for a meter with a name, "name".
  static Json::Value members_of(const MeterTag& meter);
  // Where the lines for people go: standard output, or beside the CSV rows.
  std::ostream& text_out() { return format_ == OutputFormat::kCsv ? err_ : out_; }

  std::ostream& out_;
  std::ostream& err_;
  OutputFormat format_;
  // With a store, views are printed from its writer's thread, the rest from
  // the lines' polling threads: one line at a time.
  std::mutex mutex_;
};

// Parses a view text; false when it is not JSON.
bool parse_view(const std::string& text, Json::Value* value);

// Compact JSON on one line, UTF-8 kept, fractions to the microsecond of a
// time in ms.
std::string compact(const Json::Value& value);

// A compact JSON object of `members` with a last member "view" holding the
// view text exactly as the device returned it (null if it is not JSON).
std::string json_line(const Json::Value& members, const std::string& view_text);

// The view as lines of key, value and unit under a heading of one or more
// lines (given without the last newline).
std::string view_table(const std::string& heading, const std::string& view_text);

// "  round time 402.512 ms, wire time 402.083 ms, ratio 1.001"
std::string round_time_line(const RoundTime& time);

// The unit of a view member from the view's row table ("" for ratios, power
// factors, DI, the time and keys the table does not hold).
const char* unit_of(const std::string& key);

}  // namespace runner
