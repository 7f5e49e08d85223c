// How long a line's sweeps take (every meter's round, one after the other,
// from the first request to the last view handed on) against their wire floor
// (the sum of the floors of the exchanges sent). The latest kKept sweeps are
// kept for the median; the largest is over the whole run.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace runner {

class SweepTimes {
 public:
  // About four hours of 13-second sweeps (32 meters at 9600 baud): a fixed
  // few kilobytes however long the runner runs.
  static constexpr std::size_t kKept = 1024;

  void add(double wall_s, double wire_s);

  std::size_t count() const { return count_; }
  double median_wall_s() const;
  double median_wire_s() const;
  double largest_wall_s() const { return largest_wall_s_; }

  // "sweep median 12873.123 ms, largest 12901.234 ms, wire floor 12864.000 ms"
  // ("" before the first sweep).
  std::string text() const;

 private:
  std::array<float, kKept> wall_s_{};
  std::array<float, kKept> wire_s_{};
  std::size_t count_ = 0;
  double largest_wall_s_ = 0;
};

}  // namespace runner
