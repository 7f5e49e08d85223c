/*
 * Keeps each sweep's wall and wire seconds in two ring buffers of kKept floats, and reports their
 * medians together with the run's largest wall time.
 */
#include "runner/polling/sweep_times.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "runner/core/clocks.h"

namespace runner {

namespace {

double median_of(const std::array<float, SweepTimes::kKept>& values, std::size_t count) {
  if (count == 0) return 0;
  std::vector<float> kept(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  // With an even count this takes the upper of the two middle values; with four kept, it takes the
  // third smallest.
  const auto middle = kept.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(kept.begin(), middle, kept.end());
  return *middle;
}

}  // namespace

void SweepTimes::add(double wall_s, double wire_s) {
  // Once count_ passes kKept, the oldest slot is overwritten: sweep 1025 lands at index 0.
  const std::size_t at = count_ % kKept;
  wall_s_[at] = static_cast<float>(wall_s);
  wire_s_[at] = static_cast<float>(wire_s);
  ++count_;
  largest_wall_s_ = std::max(largest_wall_s_, wall_s);
}

double SweepTimes::median_wall_s() const {
  return median_of(wall_s_, std::min(count_, kKept));
}

double SweepTimes::median_wire_s() const {
  return median_of(wire_s_, std::min(count_, kKept));
}

std::string SweepTimes::text() const {
  if (count_ == 0) return "";
  char text[128];
  std::snprintf(text, sizeof text, "sweep median %.3f ms, largest %.3f ms, wire floor %.3f ms",
                median_wall_s() * kMsPerS, largest_wall_s() * kMsPerS, median_wire_s() * kMsPerS);
  return text;
}

}  // namespace runner
