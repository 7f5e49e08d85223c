#include "runner/alarms/number_words.h"

#include <charconv>
#include <cmath>

namespace runner::alarms {

std::string number_words(double value) {
  char text[64];
  // Fixed-point for the numbers people write (500000, not 5e+05).
  const double size = std::fabs(value);
  const bool fixed = size == 0 || (size >= 1e-6 && size < 1e15);
  const auto result =
      std::to_chars(text, text + sizeof text, value, fixed ? std::chars_format::fixed : std::chars_format::general);
  return std::string(text, result.ptr);
}

}  // namespace runner::alarms
