/*
 * Builds the JSON text published for a meter: a round's state and a meter's health counters, each
 * stamped in UTC to the millisecond. state_payload parses the device's view text. If it is a JSON
 * object, it copies each row of json_view::kRows found there under the row's name. json_line then
 * writes the members with the original view text added. with_seq adds a "seq" member to a finished
 * state by splicing text, without parsing it again.
 */
#include "runner/mqtt/payloads.h"

#include <ctime>

#include <memory>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "adw300/json_view_rows.h"
#include "runner/line_errors.h"
#include "runner/meter.h"
#include "runner/output.h"

namespace runner::mqtt {

namespace {

// False for empty text, text that does not parse, or JSON that is not an object; parse errors are
// not collected, hence the nullptr.
bool parse_view(const std::string& text, Json::Value* view) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return !text.empty() && reader->parse(text.data(), text.data() + text.size(), view, nullptr) && view->isObject();
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace

std::string iso8601_utc(SystemTime time) {
  const auto since_epoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // The milliseconds left over after whole seconds: 1.123 s since the epoch gives seconds 1 and ms
  // 123.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

std::string state_payload(const RoundFacts& round, const std::string& view_text) {
  Json::Value members(Json::objectValue);
  members["line"] = round.line;
  members["meter"] = round.meter;
  members["slave"] = round.slave;
  // Left out when absent, so that with_seq can put it in front later.
  if (round.seq) members["seq"] = static_cast<Json::Int64>(*round.seq);
  members["time"] = iso8601_utc(round.time);
  Json::Value view;
  // A view that is not a JSON object adds no members here, but its text still goes to json_line.
  if (parse_view(view_text, &view)) {
    for (const json_view::Row& row : json_view::kRows) {
      if (view.isMember(row.key)) members[row.name] = view[row.key];
    }
  }
  return json_line(members, view_text);
}

std::string with_seq(const std::string& state, int64_t seq) {
  // Text shorter than two characters or not starting with '{' comes back unchanged. "{}" with seq
  // 5 gives {"seq":5}; {"line":"a"} gives {"seq":5,"line":"a"}.
  if (state.size() < 2 || state.front() != '{') return state;
  return "{\"seq\":" + std::to_string(seq) + (state.size() > 2 ? "," : "") + state.substr(1);
}

std::string health_payload(const std::string& meter_name, const Meter& meter, SystemTime time) {
  Json::Value health(Json::objectValue);
  health["line"] = meter.line();
  health["meter"] = meter_name;
  health["slave"] = meter.slave();
  health["time"] = iso8601_utc(time);
  health["rounds_completed"] = meter.rounds_completed();
  health["rounds_abandoned"] = meter.rounds_abandoned();
  health["errors"] = meter.errors().as_json();
  return compact(health);
}

}  // namespace runner::mqtt
