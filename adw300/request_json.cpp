#include "adw300/request_json.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <json/reader.h>
#include <json/value.h>

// The reader reads the text token by token from its start, in every context
// alike, and decodes a number token only where it expects a value. The text
// is handed to it with every number token replaced, so that no number reaches
// its locale-dependent conversion:
// - a number the "C" locale reads becomes "0 ": an integer, which the reader
//   reads without any stream, and a space that keeps the next token apart;
// - at a number the "C" locale refuses the text ends: the reader would refuse
//   the text there if it decoded the number, and reads nothing that follows
//   otherwise (after the top-level value, or while skipping an error), which
//   is what it does at the end of the text too.
// A token that the reader takes for an error ends the text the same way.

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the number token that starts at `begin` (a digit or '-'), as the
// reader scans it: digits, then '.' and digits, then 'e' or 'E', a sign and
// digits, each part optional.
std::size_t number_end(std::string_view text, std::size_t begin) {
  std::size_t pos = begin + 1;
  const auto skip_digits = [&] {
    while (pos < text.size() && is_digit(text[pos])) ++pos;
  };
  skip_digits();
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    skip_digits();
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    skip_digits();
  }
  return pos;
}

// The reader's own integer decoding: an optional '-' and digits whose value
// fits a 64-bit integer ("-" alone reads as 0).
bool reads_as_integer(std::string_view token) {
  const bool negative = token[0] == '-';
  const uint64_t max = negative ? uint64_t{1} << 63 : std::numeric_limits<uint64_t>::max();
  const uint64_t threshold = max / 10;
  uint64_t value = 0;
  for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) {
    if (!is_digit(token[i])) return false;
    const auto digit = static_cast<uint64_t>(token[i] - '0');
    if (value >= threshold && (value > threshold || i + 1 != token.size() || digit > max % 10)) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Any other number the reader extracts as a double from a string stream. In
// the "C" locale the extraction collects the longest prefix of the form
// [-]digits[.digits][e[sign]digits] (an exponent only after a digit), and
// fails unless strtod reads all of that prefix, to a finite value.
bool c_locale_reads_as_double(std::string_view token) {
  std::string prefix;
  std::size_t i = 0;
  if (token[0] == '-') prefix += token[i++];
  bool mantissa = false;
  bool point = false;
  bool exponent = false;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    if (is_digit(c)) {
      mantissa = true;
      prefix += c;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      prefix += c;
    } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
      exponent = true;
      prefix += 'e';
      if (i + 1 < token.size() && (token[i + 1] == '+' || token[i + 1] == '-')) prefix += token[++i];
    } else {
      break;
    }
  }
  // The "C" locale itself, not the process's (setlocale) one.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double value = strtod_l(prefix.c_str(), &end, c_locale);
  return end != prefix.c_str() && *end == '\0' && !std::isinf(value);
}

bool c_locale_reads_number(std::string_view token) {
  return reads_as_integer(token) || c_locale_reads_as_double(token);
}

// Where the string token that starts at `begin` (a '"') ends, past its
// closing quote; npos when it is not closed. A backslash takes the next
// character with it.
std::size_t string_end(std::string_view text, std::size_t begin) {
  for (std::size_t pos = begin + 1; pos < text.size();) {
    const char c = text[pos++];
    if (c == '\\') {
      if (pos < text.size()) ++pos;
    } else if (c == '"') {
      return pos;
    }
  }
  return std::string_view::npos;
}

// Where the comment token that starts at `begin` (a '/') ends; npos when the
// reader refuses it ("/" not followed by '*' or '/', or "/*" never closed).
std::size_t comment_end(std::string_view text, std::size_t begin) {
  std::size_t pos = begin + 1;
  if (pos >= text.size()) return std::string_view::npos;
  const char kind = text[pos++];
  if (kind == '*') {
    // As the reader looks for "*/": from the character after "/*" on.
    while (pos + 1 < text.size()) {
      const char c = text[pos++];
      if (c == '*' && text[pos] == '/') break;
    }
    if (pos < text.size() && text[pos] == '/') return pos + 1;
    return std::string_view::npos;
  }
  if (kind != '/') return std::string_view::npos;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '\n') break;
    if (c == '\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      break;
    }
  }
  return pos;
}

// Where the literal token that starts at `begin` ends, or npos.
std::size_t literal_end(std::string_view text, std::size_t begin, std::string_view word) {
  return text.substr(begin, word.size()) == word ? begin + word.size() : std::string_view::npos;
}

// The text as the reader is to see it (above).
std::string without_locale_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    std::size_t end = pos + 1;
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '{':
      case '}':
      case '[':
      case ']':
      case ',':
      case ':':
        break;
      case '"':
        end = string_end(text, pos);
        break;
      case '/':
        end = comment_end(text, pos);
        break;
      case 't':
        end = literal_end(text, pos, "true");
        break;
      case 'f':
        end = literal_end(text, pos, "false");
        break;
      case 'n':
        end = literal_end(text, pos, "null");
        break;
      default:
        if (is_digit(c) || c == '-') {
          end = number_end(text, pos);
          if (!c_locale_reads_number(text.substr(pos, end - pos))) return out;
          out += "0 ";
          pos = end;
          continue;
        }
        // A NUL reads as the end of the text; any other character is an error.
        return out;
    }
    if (end == std::string_view::npos) return out;
    out.append(text.data() + pos, end - pos);
    pos = end;
  }
  return out;
}

}  // namespace

bool is_well_formed_json(std::string_view text) {
  const std::string judged = without_locale_numbers(text);
  Json::Reader reader;
  Json::Value request;
  // The reader throws rather than fails on text nested past its depth limit;
  // an exception here would end the host process.
  try {
    return reader.parse(judged, request, true);
  } catch (const Json::Exception&) {
    return false;
  }
}
