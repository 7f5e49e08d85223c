// --write REG=V (one register, code 206) or REG=V1,V2,... (code 210), decimal
// or hex (0x0E=0x0002): a register write the meter is asked for before
// polling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct WriteRequest {
  int first_register = 0;
  std::vector<uint16_t> values;
  bool multiple() const { return values.size() > 1; }
};

std::optional<WriteRequest> parse_write(const std::string& arg, std::string* error = nullptr);

}  // namespace runner
