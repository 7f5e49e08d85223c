// Rounds made by hand for the outputs' tests: a meter's completed round as
// the poll loop would hand it on, from a register table.
#pragma once

#include <string>

#include "runner/core/clocks.h"
#include "runner/polling/round_event.h"
#include "sim/meter_registers.h"

namespace e2e {

// The time stamp of the fixture's records, as the view writes it.
extern const char* const kFixtureStampText;

// The record the plug-in packs from these registers (each polling block's
// words in the block's place), stamped 2024-03-05 07:04:09.
runner::RecordBytes record_of(const sim::RegisterTable& regs);

// The view the plug-in shows for these registers, as its text.
std::string view_text_of(const sim::RegisterTable& regs);

struct RoundParts {
  runner::MeterIdentity meter;
  bool completed = true;
  runner::MonoClock::time_point started = runner::MonoClock::now();
  runner::WallClock::time_point ended_at = runner::WallClock::now();
  int rounds_completed = 7;
  int rounds_abandoned = 2;
};

// A round of `parts.meter`: completed with the registers' record, values and
// view, or abandoned (no reply); counts as in `parts`, with one no-reply and
// one exception among the errors; 0.4 s of wall time, 0.402083 s of wire time.
runner::RoundEventPtr round_of(const sim::RegisterTable& regs, const RoundParts& parts);

}  // namespace e2e
