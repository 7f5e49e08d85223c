// What the runner prints on its standard output. JSON: one object per line,
// {"round","round_ms","slave","wire_ms","view"} per meter and completed
// round, and {"result","echo","slave","write"} per write. Table: the same for
// people, each view member with its key, value and unit.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include <json/value.h>

#include "runner/options.h"

namespace runner {

// How long a round took, and the least it could take on the line.
struct RoundTime {
  double wall_s = 0;
  double wire_s = 0;
};

class Printer {
 public:
  Printer(std::ostream& out, OutputFormat format) : out_(out), format_(format) {}

  // `store_id`: the round's id in the store (--store), printed as "store_id".
  void view(int slave, int round, const std::string& view_text, const RoundTime& time,
            std::optional<int64_t> store_id = std::nullopt);
  void write_result(int slave, const WriteRequest& write, int32_t result);

 private:
  std::ostream& out_;
  OutputFormat format_;
};

// A compact JSON object of `members` with a last member "view" holding the
// view text exactly as the device returned it (null if it is not JSON).
std::string json_line(const Json::Value& members, const std::string& view_text);

// The view as lines of key, value and unit under a heading of one or more
// lines (given without the last newline).
std::string view_table(const std::string& heading, const std::string& view_text);

// "  round time 402.512 ms, wire time 402.083 ms, ratio 1.001"
std::string round_time_line(const RoundTime& time);

// The unit of a view member from the view's row table ("" for ratios, power
// factors, DI, the time and keys the table does not hold).
const char* unit_of(const std::string& key);

}  // namespace runner
