/*
 * Turns each meter's poll results (views, raw registers, failures, write echoes and summaries)
 * into JSON lines, CSV rows or aligned text tables on the runner's output stream. Printer keeps
 * the chosen format and a mutex, and every public method takes that mutex before writing, so
 * output from meters on different lines is not interleaved. JSON lines start from members_of's
 * line, slave and name object, made compact by compact(); the view or raw object is then spliced
 * in last by removing the closing brace. Text tables pad keys by display_width and add units from
 * the json_view rows.
 */
#include "runner/output.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include <json/reader.h>
#include <json/writer.h>

#include "adw300/control_codes.h"
#include "adw300/json_view_rows.h"
#include "runner/log_line.h"
#include "runner/raw_registers.h"
#include "runner/csv_output.h"

namespace runner {

namespace {

// Converts the seconds of RoundTime into the milliseconds shown in JSON and text.
constexpr double kMsPerS = 1e3;
// Round times are printed to the microsecond: finer would be clock noise.
constexpr int kTimeDecimals = 3;

// Keys are padded to 20 terminal columns, and values are right-aligned in 14.
constexpr int kKeyColumns = 20;
constexpr int kValueColumns = 14;

// Terminal columns of a UTF-8 text: Chinese characters take two.
int display_width(const std::string& text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four. Three- and four-byte sequences count two columns. For example, "电压"
    // is two three-byte sequences, so its width is 4 and the key gets 16 spaces of padding.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

bool parse_json(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Parse errors are discarded. A false return just means the text is not JSON.
  return reader->parse(text.data(), text.data() + text.size(), value, nullptr);
}

}  // namespace

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // The only fractions written here are times in ms: 402.083, not
  // 402.08333333333331.
  builder["precisionType"] = "decimal";
  // With the "decimal" precision type this means three digits after the point, not three
  // significant digits.
  builder["precision"] = kTimeDecimals;
  return Json::writeString(builder, value);
}

namespace {

double in_ms(double seconds) {
  return seconds * kMsPerS;
}

std::string value_text(const Json::Value& value) {
  if (value.isString()) return value.asString();
  // Checking unsigned first lets values above the int64 range print correctly, while negatives
  // take the signed path.
  if (value.isIntegral()) return value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
  if (value.isDouble()) {
    // Six significant digits: the single-precision values of the view
    // (25.299999237060547) read as the meter meant them (25.3).
    std::ostringstream text;
    text << value.asDouble();
    return text.str();
  }
  // Booleans, null, arrays and objects fall back to compact JSON text.
  return compact(value);
}

// The view's members in the order the plug-in writes them (ratios,
// temperature, voltages, currents, powers, ...), then any others.
std::vector<std::string> display_order(const Json::Value& view) {
  std::vector<std::string> keys;
  for (const json_view::Row& row : json_view::kRows) {
    if (view.isMember(row.key)) keys.emplace_back(row.key);
  }
  // The leftovers come in getMemberNames order, after every known row.
  for (const std::string& key : view.getMemberNames()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

const char* echo_words(const WriteOutcome& outcome) {
  // An echo mismatch reported by the line overrides whatever result code was returned.
  if (outcome.line_error == LineError::kEchoMismatch) return "differs";
  switch (outcome.result) {
    case kWriteMatched:
      return "matched";
    case kWriteMismatched:
      return "differs";
    // Every other result code, including failures, reads as no answer.
    default:
      return "no answer";
  }
}

}  // namespace

bool parse_view(const std::string& text, Json::Value* value) {
  // Empty text is rejected before the parser sees it.
  return !text.empty() && parse_json(text, value);
}

const char* unit_of(const std::string& key) {
  const json_view::Row* row = json_view::row_of_key(key);
  // Keys without a row get an empty unit, which callers use to leave the unit column off.
  return row ? row->unit : "";
}

std::string json_line(const Json::Value& members, const std::string& view_text) {
  Json::Value parsed;
  // The view text is inserted verbatim, not re-serialized, so its numbers keep their own
  // formatting. Text that is not JSON is written as null, which keeps the line valid JSON.
  const bool is_json = !view_text.empty() && parse_json(view_text, &parsed);
  std::string line = compact(members);
  line.pop_back();  // the closing brace; "view" goes last
  // For example, {"line":1,"slave":2} becomes {"line":1,"slave":2 and then gets a comma. An empty
  // "{}" leaves just "{", so no comma is added.
  if (line.size() > 1) line += ',';
  line += "\"view\":" + (is_json ? view_text : std::string("null")) + "}";
  return line;
}

std::string view_table(const std::string& heading, const std::string& view_text) {
  std::ostringstream table;
  table << heading << "\n";
  Json::Value view;
  // A view that parses but is not an object, such as an array, is also shown as having no view.
  if (view_text.empty() || !parse_json(view_text, &view) || !view.isObject()) {
    table << "  (no view)\n";
    return table.str();
  }
  for (const std::string& key : display_order(view)) {
    const std::string value = value_text(view[key]);
    // std::max(1, …) keeps at least one space when a key is wider than the key column.
    table << "  " << key << std::string(std::max(1, kKeyColumns - display_width(key)), ' ') << std::setw(kValueColumns)
          << value;
    const std::string unit = unit_of(key);
    if (!unit.empty()) table << "  " << unit;
    table << "\n";
  }
  return table.str();
}

std::string round_time_line(const RoundTime& time) {
  char line[128];
  std::snprintf(line, sizeof line, "  round time %.3f ms, wire time %.3f ms, ratio %.3f", time.wall_s * kMsPerS,
                time.wire_s * kMsPerS, time.wire_s > 0 ? time.wall_s / time.wire_s : 0.0);
  return line;
}

Printer::Printer(std::ostream& out, std::ostream& err, OutputFormat format) : out_(out), err_(err), format_(format) {
  // The header is written once, at construction, so it comes before every row.
  if (format_ == OutputFormat::kCsv) out_ << csv_header() << std::endl;
}

Json::Value Printer::members_of(const MeterTag& meter) {
  Json::Value members(Json::objectValue);
  members["line"] = meter.line;
  members["slave"] = meter.slave;
  if (!meter.name.empty()) members["name"] = meter.name;
  return members;
}

void Printer::view(const MeterTag& meter, int round, const std::string& view_text, const RoundTime& time,
                   std::optional<int64_t> store_id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (format_ == OutputFormat::kCsv) {
    // A CSV row carries the round's end time but not the round number or durations.
    out_ << csv_row(time.ended_at, meter.line, meter.slave, meter_label(meter.slave, meter.name), view_text)
         << std::endl;
  } else if (format_ == OutputFormat::kJson) {
    Json::Value members = members_of(meter);
    members["round"] = round;
    members["round_ms"] = in_ms(time.wall_s);
    members["wire_ms"] = in_ms(time.wire_s);
    // store_id appears only when the caller passed one.
    if (store_id) members["store_id"] = static_cast<Json::Int64>(*store_id);
    out_ << json_line(members, view_text) << std::endl;
  } else {
    std::string title = meter.label() + ", round " + std::to_string(round);
    if (store_id) title += " (store round " + std::to_string(*store_id) + ")";
    out_ << view_table(title + "\n" + round_time_line(time), view_text) << std::endl;
  }
}

void Printer::raw(const Meter& meter, int round, const std::string& view_text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Json::Value view;
  // A view that cannot be parsed becomes null, so raw_members works from the register words alone.
  if (view_text.empty() || !parse_json(view_text, &view)) view = Json::Value();
  const Json::Value raw = raw_members(meter.round_words(), view);
  if (format_ == OutputFormat::kJson) {
    Json::Value members = members_of(meter.tag());
    members["round"] = round;
    // The values exactly as the view holds them, not rounded like the times.
    Json::StreamWriterBuilder exact;
    exact["indentation"] = "";
    exact["emitUTF8"] = true;
    std::string line = compact(members);
    line.pop_back();  // the closing brace; "raw" goes last
    out_ << line << ",\"raw\":" << Json::writeString(exact, raw) << "}" << std::endl;
    return;
  }
  text_out() << meter.label() << ", round " << round << ", raw registers\n";
  for (const RawSource& source : raw_sources()) {
    const Json::Value& member = raw[source.key];
    std::string words;
    char word[24];
    for (const Json::Value& w : member["words"]) {
      // Each word is shown in hex and decimal, separated by a space after the first one. For
      // example, 14 prints as "0x000e (14)".
      std::snprintf(word, sizeof word, "%s0x%04x (%u)", words.empty() ? "" : " ", w.asUInt(), w.asUInt());
      words += word;
    }
    // A source with a bit index of 0 or more reads one bit of its word, and the bit is named after
    // the words.
    if (source.bit >= 0) words += " bit " + std::to_string(source.bit);
    const std::string& key = source.key;
    // The registers column is left-aligned in six characters, and the stream is switched back to
    // right alignment for later values.
    text_out() << "  " << key << std::string(std::max(1, kKeyColumns - display_width(key)), ' ') << "reg "
         << std::left << std::setw(6) << member["registers"].asString() << std::right << ' ' << words << "  = "
         << value_text(member["value"]);
    const std::string unit = unit_of(key);
    if (!unit.empty()) text_out() << ' ' << unit;
    text_out() << "\n";
  }
  text_out() << std::endl;
}

void Printer::failure(const Meter& meter, int round) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const RoundFailure& failure = meter.last_failure();
  // A single register prints alone, and a span prints as first-last, e.g. "12-15".
  const std::string registers = failure.first_register == failure.last_register
                                    ? std::to_string(failure.first_register)
                                    : std::to_string(failure.first_register) + "-" + std::to_string(failure.last_register);
  // The wall clock is read when the line is printed.
  const std::string time = iso_time(WallClock::now(), 3);
  if (format_ == OutputFormat::kJson) {
    Json::Value line = members_of(meter.tag());
    line["round"] = round;
    line["error"] = error_key(failure.error);
    line["registers"] = registers;
    line["time"] = time;
    out_ << compact(line) << std::endl;
  } else {
    text_out() << meter.label() << ", round " << round << ": " << error_words(failure.error) << ", registers " << registers
         << " (" << time << ")\n"
         << std::endl;
  }
}

void Printer::write_result(const Meter& meter, const WriteRequest& write, const WriteOutcome& outcome) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // One value chooses the single-register code, and more than one chooses the multiple-register
  // code.
  const int code = write.multiple() ? CMD_WRITE_REGISTERS : CMD_WRITE_REGISTER;
  if (format_ == OutputFormat::kJson) {
    Json::Value line = members_of(meter.tag());
    line["write"]["code"] = code;
    line["write"]["register"] = write.first_register;
    line["write"]["values"] = Json::Value(Json::arrayValue);
    for (uint16_t value : write.values) line["write"]["values"].append(value);
    // The numeric result is kept beside the echo words so that a "no answer" can still be told
    // apart by its code.
    line["result"] = outcome.result;
    line["echo"] = echo_words(outcome);
    out_ << compact(line) << std::endl;
  } else {
    text_out() << meter.label() << ": write register " << write.first_register << " (code " << code << ", "
         << write.values.size() << (write.multiple() ? " values" : " value") << "): echo " << echo_words(outcome)
         << " (" << outcome.result << ")" << std::endl;
  }
}

void Printer::summary(const Meter& meter) {
  // Beside CSV rows the summary is the runner's note on standard error alone.
  if (format_ == OutputFormat::kCsv) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (format_ == OutputFormat::kJson) {
    Json::Value line = members_of(meter.tag());
    line["summary"]["rounds_completed"] = meter.rounds_completed();
    line["summary"]["rounds_abandoned"] = meter.rounds_abandoned();
    line["summary"]["errors"] = meter.errors().as_json();
    out_ << compact(line) << std::endl;
  } else {
    text_out() << meter.label() << ": rounds completed " << meter.rounds_completed() << ", abandoned "
         << meter.rounds_abandoned() << "; errors: " << meter.errors().summary() << std::endl;
  }
}

}  // namespace runner
