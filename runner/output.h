// What the runner prints on its standard output. JSON: one object per line,
// {"round","slave","view"} per meter and completed round, and
// {"result","echo","slave","write"} per write. Table: the same for people,
// each view member with its key, value and unit.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include <json/value.h>

#include "runner/options.h"

namespace runner {

class Printer {
 public:
  Printer(std::ostream& out, OutputFormat format) : out_(out), format_(format) {}

  void view(int slave, int round, const std::string& view_text);
  void write_result(int slave, const WriteRequest& write, int32_t result);

 private:
  std::ostream& out_;
  OutputFormat format_;
};

// A compact JSON object of `members` with a last member "view" holding the
// view text exactly as the device returned it (null if it is not JSON).
std::string json_line(const Json::Value& members, const std::string& view_text);

// The view as lines of key, value and unit under a title line.
std::string view_table(const std::string& title, const std::string& view_text);

// The unit of a view member, from its key ("" for ratios, DI and the time).
const char* unit_of(const std::string& key);

}  // namespace runner
