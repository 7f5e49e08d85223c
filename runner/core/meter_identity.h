// Who a meter is, as every output names it: its line, slave id and name. The
// naming rules live here and nowhere else.
#pragma once

#include <cstddef>
#include <string>

namespace runner {

struct MeterIdentity {
  std::string line;  // the name of its line
  int slave = 0;
  std::string name;         // from the site file; "" when it has none
  bool line_named = false;  // several lines: messages, tables and stores name the line
  std::size_t index = 0;    // its place among all meters, line after line, in polling order
  bool simulated = false;   // the built-in simulated meter answers for it, no real one

  // For messages: "slave 3", "slave 3 (incomer)", "line panel-a, slave 3 (incomer)".
  std::string label() const;
  // For columns, metrics and cards: its name, or "slave 3" without one.
  std::string display_name() const;
};

// "slave 3" for a meter without a name.
std::string slave_label(int slave);

}  // namespace runner
