// The console: what the runner prints on its standard output. JSON: one
// object per line, {"line","slave","name","round","round_ms","wire_ms",
// "values","view"} per meter and completed round, {"error",...} per abandoned
// one, {"result","echo","write",...} per write, {"summary",...} per meter at
// the end. Table: the same for people, each value with its key and unit.
// CSV: a header, then a row per meter and completed round (csv_table.h);
// the writes, failures, --raw and the summary go to standard error there.
// After a round, a line per alarm it raised or cleared (polling/alarm_text.h).
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>

#include "runner/meter/meter.h"
#include "runner/meter/write_request.h"
#include "runner/outputs/console/console_options.h"
#include "runner/polling/sink.h"

namespace runner {

class ConsolePrinter : public Sink {
 public:
  // `err` takes what is no row of CSV.
  ConsolePrinter(std::ostream& out, std::ostream& err, ConsoleOptions options);

  // A completed round's line (and --raw), or an abandoned round's failure.
  void on_round(const RoundEventPtr& event) override;
  void finish() override;

  void write_result(const MeterIdentity& meter, const WriteRequest& write, const WriteOutcome& outcome);
  // At the end: {"line","slave","summary":{"errors":{...},"rounds_abandoned","rounds_completed"}}.
  void summary(const MeterIdentity& meter, const MeterCounts& counts);

 private:
  void completed(const RoundEvent& event);
  void raw(const RoundEvent& event);
  void failure(const RoundEvent& event);
  // A line per alarm the round raised or cleared: a JSON object, or words
  // for people (beside CSV, on standard error).
  void alarm_changes(const RoundEvent& event);
  // Where the lines for people go: standard output, or beside the CSV rows.
  std::ostream& text_out() { return options_.format == OutputFormat::kCsv ? err_ : out_; }

  std::ostream& out_;
  std::ostream& err_;
  const ConsoleOptions options_;
  // Rounds come from every line's thread, or from the store's writer.
  std::mutex mutex_;
  std::string line_;  // reused for each line
};

// The values as lines of key, value and unit under a heading of one or more
// lines (given without the last newline); the time stamp's text last.
std::string values_table(const std::string& heading, const MeterValues& values, const std::string& stamp_text);

// "  round time 402.512 ms, wire time 402.083 ms, ratio 1.001"
std::string round_time_line(double wall_s, double wire_s);

// The first members of a meter's JSON line: "line", "slave", for a meter
// with a name "name", and for the built-in simulated meter "simulated": true.
void write_meter_members(JsonOut& json, const MeterIdentity& meter);
// "values": {"voltage_ratio":1,...} by ASCII name, the time stamp left out.
void write_values(JsonOut& json, const MeterValues& values);

}  // namespace runner
