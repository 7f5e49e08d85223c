// A meter's completed round as the Modbus TCP server serves it: the record's
// raw words put back at the registers they were read from (each block of
// kPollSteps lies at its record offset), with the round's completion time and
// the pace at which the meter's words are renewed.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "runner/outputs/modbus_tcp/register_source.h"
#include "runner/polling/round_event.h"

namespace runner::modbus_tcp {

class RoundRegisters {
 public:
  RoundRegisters(std::size_t meters, double interval_s);

  // The round's registers; null for a round that did not complete with a
  // record. Called on the meter's line's thread only, like every round of
  // that meter.
  std::shared_ptr<const UnitRegisters> of(const RoundEvent& event);

 private:
  const MonoClock::duration interval_;
  // By meter index: the start of its last completed round.
  std::vector<MonoClock::time_point> last_start_;
};

}  // namespace runner::modbus_tcp
