#include "runner/energy/demand.h"

namespace runner::energy {

std::string check_demand(const DemandOptions& options) {
  if (options.window_ms <= 0 || kDayMs % options.window_ms != 0) {
    return "the demand window must divide a day (15m, 30m, 1h ...), to start at the same times each day";
  }
  if (options.step_ms < 0 || (options.step_ms > 0 && options.window_ms % options.step_ms != 0)) {
    return "the demand window's step must divide the window (15m window: 1m, 5m ...)";
  }
  return {};
}

DemandWindows::DemandWindows(const DemandOptions& options)
    : steps_(static_cast<size_t>(options.window_ms / options.step()) + 1) {}

std::optional<DemandWindow> DemandWindows::add_step(int64_t step_ms, int64_t import_cwh, bool in_data) {
  newest_ = (newest_ + 1) % steps_.size();
  steps_[newest_] = {step_ms, import_cwh, in_data};
  if (count_ < steps_.size()) ++count_;
  if (count_ < steps_.size()) return std::nullopt;
  const Step& start = back(steps_.size() - 1);
  if (!start.in_data || !in_data) return std::nullopt;
  // The real time between the steps: the same as the window's length but
  // where the clock changed inside it.
  return DemandWindow{start.time_ms, step_ms, kw_from(import_cwh - start.import_cwh, step_ms - start.time_ms)};
}

std::optional<DemandWindow> DemandWindows::so_far(int64_t time_ms, int64_t import_cwh) const {
  // The window ending at the next step began steps_per_window - 1 steps ago.
  const size_t ago = steps_.size() - 2;
  if (count_ <= ago) return std::nullopt;
  const Step& start = back(ago);
  if (!start.in_data || time_ms <= start.time_ms) return std::nullopt;
  return DemandWindow{start.time_ms, time_ms, kw_from(import_cwh - start.import_cwh, time_ms - start.time_ms)};
}

}  // namespace runner::energy
