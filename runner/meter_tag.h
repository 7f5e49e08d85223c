// Who a meter is, as the outputs name it: its line, slave id and name. A
// copy, so that a round can be printed on another thread (the store's
// writer) after its meter has moved on.
#pragma once

#include <string>

namespace runner {

struct MeterTag {
  std::string line;  // the name of its line
  int slave = 0;
  std::string name;         // from the site file; "" when it has none
  bool line_named = false;  // several lines: messages and tables name the line

  // "slave 3", "slave 3 (incomer)", "line panel-a, slave 3 (incomer)".
  std::string label() const {
    return (line_named ? "line " + line + ", " : std::string()) + "slave " + std::to_string(slave) +
           (name.empty() ? "" : " (" + name + ")");
  }
};

}  // namespace runner
