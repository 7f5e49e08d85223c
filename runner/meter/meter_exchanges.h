// The largest exchanges the gateway has with a meter of this model: the
// longest read of its polling table and the longest write the device takes.
// They decide the line's least reply timeout (line/reply_timing.h).
#pragma once

#include "adw300/control_codes.h"
#include "adw300/polling_cycle.h"
#include "line/reply_timing.h"

namespace runner {

constexpr int longest_poll_read() {
  int words = 0;
  for (const PollStep& step : kPollSteps) words = step.words > words ? step.words : words;
  return words;
}

constexpr line::ExchangeLimits kMeterExchanges{longest_poll_read(), kMaxWriteRegisters};

}  // namespace runner
