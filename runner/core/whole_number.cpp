/*
 * Checks that every character is a digit of the chosen base before converting, so signs, spaces
 * and trailing text are refused.
 */
#include "runner/core/whole_number.h"

#include <cerrno>
#include <cstdlib>

namespace runner {

bool parse_whole(const std::string& text, long max, long* out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  errno = 0;
  const long value = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
  // strtol sets ERANGE when the digits exceed a long, so overflow fails here as well as any value
  // above max.
  if (errno != 0 || value > max) return false;
  *out = value;
  return true;
}

}  // namespace runner
