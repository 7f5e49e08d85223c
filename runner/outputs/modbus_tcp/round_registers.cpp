#include "runner/outputs/modbus_tcp/round_registers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "adw300/polling_cycle.h"

namespace runner::modbus_tcp {

RoundRegisters::RoundRegisters(std::size_t meters, double interval_s)
    : interval_(std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(interval_s))),
      last_start_(meters) {}

std::shared_ptr<const UnitRegisters> RoundRegisters::of(const RoundEvent& event) {
  const std::size_t index = event.meter->index;
  if (!event.completed || !event.has_record || index >= last_start_.size()) return nullptr;
  auto registers = std::make_shared<UnitRegisters>();
  for (const PollStep& step : kPollSteps) {
    // The record holds each register as a native 16-bit word, unaligned.
    std::memcpy(&registers->words[step.first_register], event.record.data() + step.record_offset,
                step.words * sizeof(uint16_t));
  }
  const auto wall = std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(event.wall_s));
  registers->completed_at = event.started + wall;
  // The rule by which the HTTP side calls values current: the larger of the
  // interval and the time from the meter's previous completed round's start
  // to this one's (a line slower than the interval renews its meters more
  // slowly). Never shorter than the round itself, so that the first round
  // of rounds back to back (interval 0) is served too.
  MonoClock::time_point& last_start = last_start_[index];
  const MonoClock::duration since_last =
      last_start == MonoClock::time_point{} ? MonoClock::duration{} : event.started - last_start;
  registers->period = std::max({interval_, since_last, wall});
  last_start = event.started;
  return registers;
}

}  // namespace runner::modbus_tcp
