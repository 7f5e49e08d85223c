/*
 * Serialises JSON by appending to a caller's string. The append_ helpers write numbers and string
 * literals, and JsonOut strings them together, tracking per nesting level whether a comma is due,
 * so callers emit values in document order without placing separators. jsoncpp is used only to
 * write whole values compactly and to test text that is passed through raw.
 */
#include "runner/core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

namespace runner {

namespace {

template <typename T>
void append_chars(std::string* out, T value) {
  char text[32];
  // to_chars without a precision gives the shortest text that reads back exactly, so 0.1 stays
  // "0.1".
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

}  // namespace

void append_number(std::string* out, double value) {
  // JSON has no infinities or NaN.
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  append_chars(out, value);
}

void append_number(std::string* out, int64_t value) {
  append_chars(out, value);
}

// Formatted as a float, not widened to double, so 0.1f gives "0.1" instead of the double's longer
// digits.
void append_number(std::string* out, float value) {
  if (!std::isfinite(value)) {
    *out += "null";
    return;
  }
  append_chars(out, value);
}

void append_json_string(std::string* out, std::string_view text) {
  *out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      *out += escaped;
    } else {
      *out += c;
    }
  }
  *out += '"';
}

void JsonOut::separate() {
  // A value right after its key takes no comma; otherwise every member but an open container's
  // first is preceded by one, so key("a"), number(1), key("b"), number(2) inside an object writes
  // {"a":1,"b":2}.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (has_member_[depth_ - 1]) out_ += ',';
    has_member_[depth_ - 1] = true;
  }
}

JsonOut& JsonOut::begin_object() {
  separate();
  out_ += '{';
  if (depth_ < kMaxDepth) has_member_[depth_] = false;
  ++depth_;
  return *this;
}

JsonOut& JsonOut::end_object() {
  out_ += '}';
  --depth_;
  return *this;
}

JsonOut& JsonOut::begin_array() {
  separate();
  out_ += '[';
  if (depth_ < kMaxDepth) has_member_[depth_] = false;
  ++depth_;
  return *this;
}

JsonOut& JsonOut::end_array() {
  out_ += ']';
  --depth_;
  return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
  separate();
  append_json_string(&out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonOut& JsonOut::number(int64_t value) {
  separate();
  append_number(&out_, value);
  return *this;
}

JsonOut& JsonOut::number(double value) {
  separate();
  append_number(&out_, value);
  return *this;
}

JsonOut& JsonOut::number(float value) {
  separate();
  append_number(&out_, value);
  return *this;
}

JsonOut& JsonOut::decimal(const Decimal& value) {
  separate();
  append_decimal(&out_, value);
  return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
  separate();
  append_json_string(&out_, text);
  return *this;
}

JsonOut& JsonOut::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonOut& JsonOut::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
  separate();
  out_ += json;
  return *this;
}

double ms_to_microsecond(double seconds) {
  // 0.402083333 s times 1e6 is 402083.333, rounded to 402083, divided by 1e3 gives 402.083 ms.
  return std::round(seconds * 1e6) / 1e3;
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool is_json_object(std::string_view text) {
  if (text.empty()) return false;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  return reader->parse(text.data(), text.data() + text.size(), &value, nullptr) && value.isObject();
}

}  // namespace runner
