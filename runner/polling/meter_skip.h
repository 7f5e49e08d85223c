// A meter that does not answer costs its line a reply timeout and a quiet
// time in every sweep, and every meter after it waits that long. After
// several abandoned rounds in a row it is polled only every
// kSkippedMeterEvery-th sweep, and in every sweep again as soon as a round
// of it completes.
#pragma once

namespace runner {

// Abandoned rounds in a row after which a meter is skipped: a meter that
// misses a few rounds (a brief disturbance, a meter restarting) is still
// polled every sweep. A line's "skip_after" or --skip-after sets it; 0:
// never skipped.
constexpr int kDefaultSkipAfter = 5;

// A skipped meter is polled once in this many sweeps: its cost to the line
// falls to a tenth, and it is found again within ten sweeps of answering.
constexpr int kSkippedMeterEvery = 10;

class MeterSkip {
 public:
  explicit MeterSkip(int skip_after) : skip_after_(skip_after) {}

  // Whether the meter is polled in `sweep` (the line's sweeps, counted
  // from 1).
  bool due(int sweep) const { return skipped_since_ == 0 || (sweep - skipped_since_) % kSkippedMeterEvery == 0; }

  enum class Change { kNone, kSkipped, kBack };
  // Its round in `sweep` ended: completed or abandoned.
  Change record(bool completed, int sweep);

  bool skipped() const { return skipped_since_ != 0; }
  int abandoned_in_row() const { return abandoned_in_row_; }

 private:
  int skip_after_;
  int abandoned_in_row_ = 0;
  int skipped_since_ = 0;  // the sweep whose round began the skipping; 0: polled every sweep
};

}  // namespace runner
