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

namespace runner {

namespace {

constexpr double kMsPerS = 1e3;
// Round times are printed to the microsecond: finer would be clock noise.
constexpr int kTimeDecimals = 3;

constexpr int kKeyColumns = 20;
constexpr int kValueColumns = 14;

// Terminal columns of a UTF-8 text: Chinese characters take two.
int display_width(const std::string& text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

bool parse_json(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, nullptr);
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // The only fractions written here are times in ms: 402.083, not
  // 402.08333333333331.
  builder["precisionType"] = "decimal";
  builder["precision"] = kTimeDecimals;
  return Json::writeString(builder, value);
}

double in_ms(double seconds) {
  return seconds * kMsPerS;
}

std::string value_text(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isIntegral()) return value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
  if (value.isDouble()) {
    // Six significant digits: the single-precision values of the view
    // (25.299999237060547) read as the meter meant them (25.3).
    std::ostringstream text;
    text << value.asDouble();
    return text.str();
  }
  return compact(value);
}

// The view's members in the order the plug-in writes them (ratios,
// temperature, voltages, currents, powers, ...), then any others.
std::vector<std::string> display_order(const Json::Value& view) {
  std::vector<std::string> keys;
  for (const json_view::Row& row : json_view::kRows) {
    if (view.isMember(row.key)) keys.emplace_back(row.key);
  }
  for (const std::string& key : view.getMemberNames()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

const char* echo_words(int32_t result) {
  switch (result) {
    case kWriteMatched:
      return "matched";
    case kWriteMismatched:
      return "differs";
    default:
      return "no answer";
  }
}

}  // namespace

const char* unit_of(const std::string& key) {
  const json_view::Row* row = json_view::row_of_key(key);
  return row ? row->unit : "";
}

std::string json_line(const Json::Value& members, const std::string& view_text) {
  Json::Value parsed;
  const bool is_json = !view_text.empty() && parse_json(view_text, &parsed);
  std::string line = compact(members);
  line.pop_back();  // the closing brace; "view" goes last
  if (line.size() > 1) line += ',';
  line += "\"view\":" + (is_json ? view_text : std::string("null")) + "}";
  return line;
}

std::string view_table(const std::string& heading, const std::string& view_text) {
  std::ostringstream table;
  table << heading << "\n";
  Json::Value view;
  if (view_text.empty() || !parse_json(view_text, &view) || !view.isObject()) {
    table << "  (no view)\n";
    return table.str();
  }
  for (const std::string& key : display_order(view)) {
    const std::string value = value_text(view[key]);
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

void Printer::view(int slave, int round, const std::string& view_text, const RoundTime& time,
                   std::optional<int64_t> store_id) {
  if (format_ == OutputFormat::kJson) {
    Json::Value members(Json::objectValue);
    members["slave"] = slave;
    members["round"] = round;
    members["round_ms"] = in_ms(time.wall_s);
    members["wire_ms"] = in_ms(time.wire_s);
    if (store_id) members["store_id"] = static_cast<Json::Int64>(*store_id);
    out_ << json_line(members, view_text) << std::endl;
  } else {
    std::string title = "slave " + std::to_string(slave) + ", round " + std::to_string(round);
    if (store_id) title += " (store round " + std::to_string(*store_id) + ")";
    out_ << view_table(title + "\n" + round_time_line(time), view_text) << std::endl;
  }
}

void Printer::write_result(int slave, const WriteRequest& write, int32_t result) {
  const int code = write.multiple() ? CMD_WRITE_REGISTERS : CMD_WRITE_REGISTER;
  if (format_ == OutputFormat::kJson) {
    Json::Value line(Json::objectValue);
    line["slave"] = slave;
    line["write"]["code"] = code;
    line["write"]["register"] = write.first_register;
    line["write"]["values"] = Json::Value(Json::arrayValue);
    for (uint16_t value : write.values) line["write"]["values"].append(value);
    line["result"] = result;
    line["echo"] = echo_words(result);
    out_ << compact(line) << std::endl;
  } else {
    out_ << "slave " << slave << ": write register " << write.first_register << " (code " << code << ", "
         << write.values.size() << (write.multiple() ? " values" : " value") << "): echo " << echo_words(result) << " ("
         << result << ")" << std::endl;
  }
}

}  // namespace runner
