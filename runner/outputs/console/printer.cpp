/*
 * Prints each round, write and summary as JSON objects one per line, as tables for people, or as
 * CSV rows under a header written at construction. on_round holds the mutex for a whole event and
 * prints either a failure or a completed round, then --raw registers when the round holds a
 * record, then its alarm changes. Every line is built in the reused line_ buffer and ended with
 * std::endl. Beside CSV, text_out sends everything but the rows to the error stream.
 */
#include "runner/outputs/console/printer.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "adw300/control_codes.h"
#include "adw300/json_view_rows.h"
#include "adw300/stamp_text.h"
#include "runner/core/json_text.h"
#include "runner/core/log_line.h"
#include "runner/core/time_text.h"
#include "runner/meter/raw_registers.h"
#include "runner/outputs/console/csv.h"
#include "runner/outputs/console/csv_table.h"
#include "runner/polling/alarm_text.h"

namespace runner {

namespace {

constexpr int kKeyColumns = 20;
constexpr int kValueColumns = 14;

// Terminal columns of a UTF-8 text: Chinese characters take two.
int display_width(const std::string& text) {
  // Counts columns by each character's lead byte: under 0x80 one byte, under 0xE0 two, under 0xF0
  // three, else four. Three- and four-byte characters take two columns, so one ASCII letter and
  // one three-byte character make 3 columns.
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

std::string key_column(const std::string& key) {
  // Pads to 20 columns after a two-space indent, never with fewer than one space: a key 8 columns
  // wide gets 12 spaces, and one 25 wide gets 1.
  return "  " + key + std::string(static_cast<std::size_t>(std::max(1, kKeyColumns - display_width(key))), ' ');
}

const char* echo_words(const WriteOutcome& outcome) {
  // An echo mismatch on the line reads as differs whatever the result holds; a result other than
  // matched or mismatched reads as no answer.
  if (outcome.line_error == LineError::kEchoMismatch) return "differs";
  switch (outcome.result) {
    case kWriteMatched:
      return "matched";
    case kWriteMismatched:
      return "differs";
    default:
      return "no answer";
  }
}

}  // namespace

void write_meter_members(JsonOut& json, const MeterIdentity& meter) {
  json.key("line").string(meter.line);
  json.key("slave").number(meter.slave);
  // An empty name is left out, so an unnamed meter carries only line and slave.
  if (!meter.name.empty()) json.key("name").string(meter.name);
  // The built-in simulated meter never passes for a real one.
  if (meter.simulated) json.key("simulated").boolean(true);
}

void write_values(JsonOut& json, const MeterValues& values) {
  json.begin_object();
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    // Skips the same rows the CSV columns skip, so JSON keys and CSV columns name the same values.
    if (!has_value(json_view::kRows[i])) continue;
    json.key(json_view::kRows[i].name).decimal(values[i]);
  }
  json.end_object();
}

std::string values_table(const std::string& heading, const MeterValues& values, const std::string& stamp_text) {
  std::ostringstream table;
  table << heading << "\n";
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    const json_view::Row& row = json_view::kRows[i];
    // Every row prints a line; a row without a value shows the stamp text in its place.
    const std::string value = has_value(row) ? decimal_text(values[i]) : stamp_text;
    table << key_column(row.key) << std::setw(kValueColumns) << value;
    if (*row.unit != '\0') table << "  " << row.unit;
    table << "\n";
  }
  return table.str();
}

std::string round_time_line(double wall_s, double wire_s) {
  char line[128];
  std::snprintf(line, sizeof line, "  round time %.3f ms, wire time %.3f ms, ratio %.3f", wall_s * kMsPerS,
                wire_s * kMsPerS, wire_s > 0 ? wall_s / wire_s : 0.0);
  return line;
}

ConsolePrinter::ConsolePrinter(std::ostream& out, std::ostream& err, ConsoleOptions options)
    : out_(out), err_(err), options_(options) {
  // The header, with the byte order mark under --bom, goes out once here, before any round, so
  // every later row falls under it.
  if (options_.format == OutputFormat::kCsv) out_ << (options_.bom ? kUtf8Bom : "") << csv_header() << std::endl;
}

void ConsolePrinter::on_round(const RoundEventPtr& event) {
  // One lock for the whole event keeps a round's lines together when rounds arrive from several
  // threads.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!event->completed) {
    failure(*event);
  } else {
    completed(*event);
    // --raw prints only for completed rounds that hold a record, after the round's own line.
    if (options_.raw && event->has_record) raw(*event);
  }
  // Alarm changes follow abandoned rounds as well as completed ones.
  alarm_changes(*event);
}

void ConsolePrinter::finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  out_.flush();
}

void ConsolePrinter::completed(const RoundEvent& event) {
  const MeterIdentity& meter = event.who();
  // line_ is shared by every line; clearing it first keeps the previous line out.
  line_.clear();
  switch (options_.format) {
    case OutputFormat::kCsv:
      append_csv_row(&line_, {event.ended_at, meter.line, meter.slave, meter.display_name(), &event.values,
                              record_stamp(event.record)});
      break;
    case OutputFormat::kJson: {
      JsonOut json(&line_);
      json.begin_object();
      write_meter_members(json, meter);
      json.key("round").number(event.round);
      json.key("round_ms").number(ms_to_microsecond(event.wall_s));
      json.key("wire_ms").number(ms_to_microsecond(event.wire_s));
      if (event.store_id) json.key("store_id").number(*event.store_id);
      // values appear only when the round holds a record.
      if (event.has_record) {
        json.key("values");
        write_values(json, event.values);
      }
      // Last, exactly as code 801 returned it.
      json.key("view");
      // An empty view text gives null; any other text is written unchanged and unparsed, as the
      // view's JSON value.
      if (event.view_text.empty()) {
        json.null();
      } else {
        json.raw(event.view_text);
      }
      json.end_object();
      break;
    }
    case OutputFormat::kTable: {
      std::string title = meter.label() + ", round " + std::to_string(event.round);
      if (event.store_id) title += " (store round " + std::to_string(*event.store_id) + ")";
      // The heading is the title line, then the round time line; the record's stamp fills the rows
      // that have no value.
      line_ = values_table(title + "\n" + round_time_line(event.wall_s, event.wire_s), event.values,
                           StampText(record_stamp(event.record)).str());
      break;
    }
  }
  // std::endl flushes, so a reader at the far end of a pipe sees each line as soon as it is
  // printed.
  out_ << line_ << std::endl;
}

void ConsolePrinter::raw(const RoundEvent& event) {
  const MeterIdentity& meter = event.who();
  // In JSON the raw registers become an object of their own on standard output; table and CSV send
  // them to text_out.
  if (options_.format == OutputFormat::kJson) {
    line_.clear();
    JsonOut json(&line_);
    json.begin_object();
    write_meter_members(json, meter);
    json.key("round").number(event.round);
    json.key("raw");
    write_raw_members(json, event.record, event.values);
    json.end_object();
    out_ << line_ << std::endl;
    return;
  }
  text_out() << meter.label() << ", round " << event.round << ", raw registers\n";
  for (const RawSource& source : raw_sources()) {
    const json_view::Row& row = json_view::kRows[source.row];
    std::string words;
    char word[24];
    for (uint16_t w : raw_words(source, event.record)) {
      // Each word is printed as hex and decimal, with a space before every word after the first:
      // 250 prints as 0x00fa (250).
      std::snprintf(word, sizeof word, "%s0x%04x (%u)", words.empty() ? "" : " ", w, w);
      words += word;
    }
    // A value taken from a single bit names that bit after the words.
    if (source.bit >= 0) words += " bit " + std::to_string(source.bit);
    // The register text is left-aligned in 6 columns, then std::right restores the right alignment
    // that later setw calls rely on.
    text_out() << key_column(row.key) << "reg " << std::left << std::setw(6) << source.registers() << std::right << ' '
               << words << "  = " << decimal_text(event.values[source.row]);
    if (*row.unit != '\0') text_out() << ' ' << row.unit;
    text_out() << "\n";
  }
  text_out() << std::endl;
}

void ConsolePrinter::alarm_changes(const RoundEvent& event) {
  for (const alarms::AlarmChange& change : event.alarm_changes) {
    if (options_.format == OutputFormat::kJson) {
      line_.clear();
      JsonOut json(&line_);
      write_alarm_change(json, event.who(), change);
      out_ << line_ << std::endl;
    } else {
      text_out() << alarm_change_words(event.who(), change) << std::endl;
    }
  }
}

void ConsolePrinter::failure(const RoundEvent& event) {
  const MeterIdentity& meter = event.who();
  // The round's end time, in ISO 8601 to the millisecond.
  const std::string time = iso_time(event.ended_at, 3);
  if (options_.format == OutputFormat::kJson) {
    line_.clear();
    JsonOut json(&line_);
    json.begin_object();
    write_meter_members(json, meter);
    json.key("round").number(event.round);
    json.key("error").string(error_key(event.failure.error));
    json.key("registers").string(event.failure.registers());
    // skipped appears only when the round's counts mark it.
    if (event.counts.skipped) json.key("skipped").boolean(true);
    json.key("time").string(time);
    json.end_object();
    out_ << line_ << std::endl;
  } else {
    text_out() << meter.label() << ", round " << event.round << ": " << error_words(event.failure.error)
               << ", registers " << event.failure.registers() << (event.counts.skipped ? ", skipped" : "") << " ("
               << time << ")\n"
               << std::endl;
  }
}

void ConsolePrinter::write_result(const MeterIdentity& meter, const WriteRequest& write, const WriteOutcome& outcome) {
  // Writes arrive outside on_round, so they take the same lock.
  const std::lock_guard<std::mutex> lock(mutex_);
  const int code = write.multiple() ? CMD_WRITE_REGISTERS : CMD_WRITE_REGISTER;
  if (options_.format == OutputFormat::kJson) {
    line_.clear();
    JsonOut json(&line_);
    json.begin_object();
    write_meter_members(json, meter);
    json.key("write").begin_object();
    json.key("code").number(code);
    json.key("register").number(write.first_register);
    json.key("values").begin_array();
    // Each value is widened to int64_t for the JSON number.
    for (uint16_t value : write.values) json.number(int64_t{value});
    json.end_array().end_object();
    json.key("result").number(int64_t{outcome.result});
    json.key("echo").string(echo_words(outcome));
    json.end_object();
    out_ << line_ << std::endl;
  } else {
    text_out() << meter.label() << ": write register " << write.first_register << " (code " << code << ", "
               << write.values.size() << (write.multiple() ? " values" : " value") << "): echo "
               << echo_words(outcome) << " (" << outcome.result << ")" << std::endl;
  }
}

void ConsolePrinter::summary(const MeterIdentity& meter, const MeterCounts& counts) {
  // Beside CSV rows the summary is the runner's note on standard error alone.
  if (options_.format == OutputFormat::kCsv) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (options_.format == OutputFormat::kJson) {
    line_.clear();
    JsonOut json(&line_);
    json.begin_object();
    write_meter_members(json, meter);
    json.key("summary").begin_object();
    json.key("rounds_completed").number(counts.rounds_completed);
    json.key("rounds_abandoned").number(counts.rounds_abandoned);
    json.key("errors");
    counts.errors.write_json(json);
    json.end_object().end_object();
    out_ << line_ << std::endl;
  } else {
    text_out() << meter.label() << ": rounds completed " << counts.rounds_completed << ", abandoned "
               << counts.rounds_abandoned << "; errors: " << counts.errors.summary() << std::endl;
  }
}

}  // namespace runner
