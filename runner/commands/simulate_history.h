// `adw300-host simulate-history`: days of rounds of simulated meters written
// into a store in seconds, so that reports and plots can be tried and tested
// without waiting a month. Each meter is the simulated meter with its daily
// load profile (sim/clocked_meter.h) on a simulated clock, polled through the
// real plug-in's device exactly as a line's master polls it (the stand-in
// master answers the device's requests from the meter's registers instead of
// a line); the records carry the simulated time as their stamp and received
// time, and go into the store in large transactions. The simulated meter's
// counters integrate its power exactly, so a report's energy equals the
// power integrated over the period.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "runner/meter/plugin.h"

namespace runner {

struct SimulateRequest {
  std::string store_path;
  int days = 30;
  int64_t interval_ms = 60'000;
  std::vector<int> slaves{1};
  std::string line = "line1";  // the line the meters are stored under, as the runner names its first line
  // The first round; none: local midnight `days` days before today's.
  std::optional<int64_t> from_ms;
  Json::Value settings;  // the devices' settings (InitSetting), "slave" set per meter
};

// The most days simulated at once: a year.
inline constexpr int kMaxSimulatedDays = 366;

// Returns the exit status: 2, with a message, when the store cannot be
// written or already holds rounds of these meters in that time; 1 when a
// round did not complete (the plug-in's device did not end its sequence).
// A line of counts goes to `err`.
int simulate_history(const Plugin& plugin, const SimulateRequest& request, std::ostream& err);

}  // namespace runner
