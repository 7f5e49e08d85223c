// An exact decimal number: `units` of 10^-decimals. The meter's quantities are
// whole counts of a decimal unit (0.1 V, 0.01 A, 0.01 kWh) times whole
// transformer ratios, so every value the gateway shows is one of these, and
// is written without the rounding of a binary fraction (3.34, not
// 3.3399999999999999).
#pragma once

#include <cstdint>
#include <string>

namespace runner {

struct Decimal {
  int64_t units = 0;
  uint8_t decimals = 0;

  double as_double() const;
  friend bool operator==(const Decimal& a, const Decimal& b) { return a.units == b.units && a.decimals == b.decimals; }
};

// The value as text, exactly, without trailing zeros: 3.34, -0.5, 230, 0.
void append_decimal(std::string* out, const Decimal& value);
std::string decimal_text(const Decimal& value);

}  // namespace runner
