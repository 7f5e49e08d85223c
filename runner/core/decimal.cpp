#include "runner/core/decimal.h"

#include <charconv>

namespace runner {

namespace {

constexpr double kPowersOfTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr uint8_t kMaxDecimals = sizeof kPowersOfTen / sizeof kPowersOfTen[0] - 1;

}  // namespace

double Decimal::as_double() const {
  return static_cast<double>(units) / kPowersOfTen[decimals <= kMaxDecimals ? decimals : kMaxDecimals];
}

void append_decimal(std::string* out, const Decimal& value) {
  // The digits of |units| (as unsigned: the most negative value has no
  // positive counterpart), then the point placed `decimals` from the right.
  const bool negative = value.units < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value.units) : static_cast<uint64_t>(value.units);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  std::size_t count = static_cast<std::size_t>(end - digits);
  std::size_t decimals = value.decimals;
  // Trailing zeros of the fraction go.
  while (decimals > 0 && digits[count - 1] == '0' && count > 1) {
    --count;
    --decimals;
  }
  if (magnitude == 0) {
    *out += '0';
    return;
  }
  if (negative) *out += '-';
  if (count <= decimals) {
    *out += "0.";
    out->append(decimals - count, '0');
    out->append(digits, count);
    return;
  }
  out->append(digits, count - decimals);
  if (decimals > 0) {
    *out += '.';
    out->append(digits + count - decimals, decimals);
  }
}

std::string decimal_text(const Decimal& value) {
  std::string text;
  append_decimal(&text, value);
  return text;
}

}  // namespace runner
