// A simulated meter without a line, on a simulated clock: its register table
// as it reads at a given time, with the daily load profile, for months of
// polling rounds in seconds, in-process (the gateway's history simulation,
// tests). Whoever holds it answers a master's reads from registers() and
// takes writes into it: read_at rewrites the measurement registers and leaves
// the ratio registers, and the ones the meter does not use, to the writes.
// No step allocates.
#pragma once

#include "sim/meter_model.h"
#include "sim/meter_registers.h"

namespace sim {

class ClockedMeter {
 public:
  // Meter `seed` (the slave id, say: meters differ by it), its clock at
  // `start_s`, seconds since the epoch.
  ClockedMeter(int seed, double start_s, const LoadProfileSettings& settings = {})
      : model_(seed, start_s, settings), registers_(registers_with_default_ratios()) {
    model_.step_to(start_s, registers_);
  }

  // Moves the clock to `time_s` (an earlier time leaves it where it is) and
  // returns the registers as the meter reads then.
  const RegisterTable& read_at(double time_s) {
    model_.step_to(time_s, registers_);
    return registers_;
  }

  RegisterTable& registers() { return registers_; }
  // The model: its counters, its profile's exact energy between two times,
  // power-quality conditions.
  MeterModel& model() { return model_; }

 private:
  MeterModel model_;
  RegisterTable registers_;
};

}  // namespace sim
