// What the server reads: per unit id, the raw words of the meter's last
// completed round. The gateway publishes them after each round; the server's
// thread looks them up for every request, so a lookup is a pointer copy under
// a short lock at most and never waits on a polling thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "runner/outputs/modbus_tcp/register_map.h"

namespace runner::modbus_tcp {

using MonoClock = std::chrono::steady_clock;

// One meter's completed round, never changed once published.
struct UnitRegisters {
  // By register address; only the addresses a round reads (kServedRegisters)
  // are ever served.
  std::array<uint16_t, kRegisterSpan> words{};
  MonoClock::time_point completed_at{};
  // The pace at which the gateway renews these words: the larger of its
  // polling interval and the meter's own period between completed rounds
  // (after a meter's first round, the interval). 0 makes them stale at once.
  MonoClock::duration period{};
};

// Words older than this many periods are not served (exception 0B): the rule
// by which the HTTP side calls a meter's values current.
constexpr int kStalePeriods = 3;

inline bool is_current(const UnitRegisters& registers, MonoClock::time_point now) {
  return now - registers.completed_at <= kStalePeriods * registers.period;
}

struct UnitLookup {
  bool exists = false;                             // a meter has this unit id
  std::shared_ptr<const UnitRegisters> registers;  // its last completed round; null before the first
};

class RegisterSource {
 public:
  virtual ~RegisterSource() = default;
  virtual UnitLookup lookup(uint8_t unit) const = 0;
  // The unit id of the only meter, when there is exactly one.
  virtual std::optional<uint8_t> sole_unit() const = 0;
};

}  // namespace runner::modbus_tcp
