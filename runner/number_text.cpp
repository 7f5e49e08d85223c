/*
 * Appends numbers and JSON string literals to a string. std::to_chars with no format or precision
 * writes the shortest text that reads back as the same value of the argument's type.
 */
#include "runner/number_text.h"

#include <charconv>
#include <cstdio>

namespace runner {

namespace {

template <typename T>
void append_chars(std::string* out, T value) {
  char text[32];
  // 32 characters hold any integer or floating-point text to_chars writes here.
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

}  // namespace

void append_number(std::string* out, const ViewNumber& number) {
  // A number of neither kind appends nothing.
  if (number.kind == ViewNumber::kInteger) append_chars(out, number.integer);
  if (number.kind == ViewNumber::kReal) append_chars(out, number.real);
}

void append_number(std::string* out, double value) {
  append_chars(out, value);
}

void append_number(std::string* out, int64_t value) {
  append_chars(out, value);
}

void append_json_string(std::string* out, const std::string& text) {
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

}  // namespace runner
