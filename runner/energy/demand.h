// Demand: the average active power over a window, from the import counter's
// increase across it: kW = kWh / hours. Windows end at steps on the wall
// clock (period.h's grid: a step that divides a day, from midnight): by
// default 15-minute windows one after the other (00:00-00:15, 00:15-00:30
// ...); with a step shorter than the window, a window ends at every step
// (sliding: 15 minutes ending at every minute). The counter's readings at
// the steps are taken as at any edge (meter_energy.h): interpolated between
// the rounds before and after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/energy/local_zone.h"

namespace runner::energy {

inline constexpr int64_t kDefaultDemandWindowMs = 15 * kMinuteMs;

struct DemandOptions {
  int64_t window_ms = kDefaultDemandWindowMs;
  int64_t step_ms = 0;  // 0: the window; shorter: sliding

  int64_t step() const { return step_ms == 0 ? window_ms : step_ms; }
};

// Why the options cannot be used; empty when they can. The window divides a
// day, the step divides the window.
std::string check_demand(const DemandOptions& options);

struct DemandWindow {
  int64_t start_ms = 0;
  int64_t end_ms = 0;  // the time a demand is stamped with: the window's end
  double kw = 0;
};

// kW from hundredths of kWh over a time: cWh / 100 / (ms / 3 600 000).
constexpr double kw_from(int64_t cwh, int64_t ms) { return static_cast<double>(cwh) * 36000.0 / static_cast<double>(ms); }

// The import readings at the latest steps, and the windows they complete.
class DemandWindows {
 public:
  explicit DemandWindows(const DemandOptions& options);

  // The reading at the next step, in order. `in_data`: the reading lies
  // between two rounds (not before the first or after the last), without
  // which no window that starts or ends there is complete.
  std::optional<DemandWindow> add_step(int64_t step_ms, int64_t import_cwh, bool in_data);

  // The window in progress (ending at the next step) so far: from its start
  // to a reading after the latest step.
  std::optional<DemandWindow> so_far(int64_t time_ms, int64_t import_cwh) const;

 private:
  struct Step {
    int64_t time_ms;
    int64_t import_cwh;
    bool in_data;
  };
  const Step& back(size_t steps_ago) const { return steps_[(newest_ + steps_.size() - steps_ago) % steps_.size()]; }

  std::vector<Step> steps_;  // the last steps_per_window + 1, newest at newest_
  size_t newest_ = 0;
  size_t count_ = 0;
};

}  // namespace runner::energy
