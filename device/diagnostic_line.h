// The plug-in's diagnostic lines on standard output ("rvSize is 0",
// "InitSetting 7 b_mode_:3", ...), the same whatever locale the host process
// runs with. A host may install a global locale or imbue std::cout with one
// that groups digits (zh_CN.UTF-8 writes 12345 as "12,345"); people and
// scripts read these lines in the plain decimal form of the "C" locale. So
// numbers are formatted here with to_chars, which knows no locale, and every
// part reaches the stream unformatted (write), untouched by its locale, width
// or flags.
#pragma once

#include <charconv>
#include <iostream>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace diagnostic_detail {

inline void put(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Integers in decimal, as an unformatted stream writes them.
template <typename Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, char>, int> = 0>
void put(std::ostream& out, Int value) {
  char digits[24];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.write(digits, end - digits);
}

// A float as the default stream format writes it: six significant digits,
// fixed or scientific as "%g" chooses ("1.5", "1.23457e+06", "0").
inline void put(std::ostream& out, float value) {
  char digits[32];
  const char* end = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::general, 6).ptr;
  out.write(digits, end - digits);
}

}  // namespace diagnostic_detail

// Writes the parts and an end of line to standard output, and flushes it.
template <typename... Parts>
void diagnostic_line(const Parts&... parts) {
  std::ostream& out = std::cout;
  (diagnostic_detail::put(out, parts), ...);
  out.put('\n');
  out.flush();
}
