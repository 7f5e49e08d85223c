/*
 * Builds meter names for output; the line appears only when line_named is set, the name in
 * parentheses only when it is non-empty.
 */
#include "runner/core/meter_identity.h"

namespace runner {

std::string slave_label(int slave) {
  return "slave " + std::to_string(slave);
}

std::string MeterIdentity::label() const {
  return (line_named ? "line " + line + ", " : std::string()) + slave_label(slave) +
         (name.empty() ? "" : " (" + name + ")");
}

std::string MeterIdentity::display_name() const {
  return name.empty() ? slave_label(slave) : name;
}

}  // namespace runner
