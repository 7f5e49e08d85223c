// JSON as the runner writes it, in one place: the output lines (JSON lines,
// MQTT payloads, /api/meters) member by member into one string, numbers as
// the shortest text that reads back as the same value, decimals exactly,
// strings escaped with UTF-8 kept; and compact text of a jsoncpp value for
// what is built as one (Home Assistant's discovery configs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <json/value.h>

#include "runner/core/decimal.h"

namespace runner {

void append_number(std::string* out, double value);
void append_number(std::string* out, int64_t value);
// A single-precision value as the shortest text that reads back as it.
void append_number(std::string* out, float value);
// A JSON string literal of `text`, quotes included.
void append_json_string(std::string* out, std::string_view text);

// Writes one JSON value into `out`, keeping track of the commas:
//   JsonOut json(&line);
//   json.begin_object();
//   json.key("slave").number(int64_t{3});
//   json.key("view").raw(view_text);
//   json.end_object();
class JsonOut {
 public:
  explicit JsonOut(std::string* out) : out_(*out) {}

  JsonOut& begin_object();
  JsonOut& end_object();
  JsonOut& begin_array();
  JsonOut& end_array();
  JsonOut& key(std::string_view name);

  JsonOut& number(int64_t value);
  JsonOut& number(int value) { return number(static_cast<int64_t>(value)); }
  JsonOut& number(double value);
  JsonOut& number(float value);
  JsonOut& decimal(const Decimal& value);
  JsonOut& string(std::string_view text);
  JsonOut& boolean(bool value);
  JsonOut& null();
  // Text that is JSON already (a view as the device returned it).
  JsonOut& raw(std::string_view json);

 private:
  void separate();

  std::string& out_;
  // Per open object or array: whether a member has been written. Nesting
  // deeper than this is not written by the runner.
  static constexpr int kMaxDepth = 16;
  bool has_member_[kMaxDepth] = {};
  int depth_ = 0;
  bool after_key_ = false;
};

// A time in milliseconds to the microsecond, for round times: 402.083, not
// 402.08333333333331.
double ms_to_microsecond(double seconds);

// A jsoncpp value as one line of compact JSON, UTF-8 kept.
std::string compact(const Json::Value& value);

// Whether `text` is a JSON object (a view as the device returned it).
bool is_json_object(std::string_view text);

}  // namespace runner
