/*
 * Parses a --write argument: a register before '=' and comma-separated values after it, each
 * bounded by parse_whole. On any error the message goes to *error when it is given, and nullopt is
 * returned.
 */
#include "runner/meter/write_request.h"

#include <sstream>

#include "adw300/control_codes.h"
#include "runner/core/whole_number.h"

namespace runner {

namespace {

constexpr long kMaxRegister = 0xFFFF;
constexpr long kMaxWord = 0xFFFF;

void write_error(const std::string& arg, std::string* error, const std::string& why) {
  if (error) *error = "'" + arg + "': " + why;
}

}  // namespace

std::optional<WriteRequest> parse_write(const std::string& arg, std::string* error) {
  const std::size_t eq = arg.find('=');
  long reg = 0;
  // No '=' at all, or a register outside 0-65535.
  if (eq == std::string::npos || !parse_whole(arg.substr(0, eq), kMaxRegister, &reg)) {
    write_error(arg, error, "expected REG=V or REG=V1,V2,... (decimal or 0x hex)");
    return std::nullopt;
  }
  WriteRequest request;
  request.first_register = static_cast<int>(reg);
  std::istringstream values(arg.substr(eq + 1));
  std::string text;
  // std::getline yields no empty piece after a trailing comma, so "14=1," is one value. "14="
  // yields none and is rejected below.
  while (std::getline(values, text, ',')) {
    long value = 0;
    if (!parse_whole(text, kMaxWord, &value)) {
      write_error(arg, error, "'" + text + "' is not a register value (0-65535 or 0x0000-0xFFFF)");
      return std::nullopt;
    }
    request.values.push_back(static_cast<uint16_t>(value));
  }
  // From one value up to kMaxWriteRegisters.
  if (request.values.empty() || request.values.size() > static_cast<std::size_t>(kMaxWriteRegisters)) {
    write_error(arg, error, "one write carries 1 to " + std::to_string(kMaxWriteRegisters) + " values");
    return std::nullopt;
  }
  // The last register written must still exist: 65534 with three values would end at 65536 and is
  // refused.
  if (reg + static_cast<long>(request.values.size()) - 1 > kMaxRegister) {
    write_error(arg, error, "registers run past 65535");
    return std::nullopt;
  }
  return request;
}

}  // namespace runner
