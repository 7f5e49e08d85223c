/*
 * Counts a meter's abandoned rounds in a row and reports when it starts or stops being skipped.
 */
#include "runner/polling/meter_skip.h"

namespace runner {

MeterSkip::Change MeterSkip::record(bool completed, int sweep) {
  if (completed) {
    abandoned_in_row_ = 0;
    if (skipped_since_ == 0) return Change::kNone;
    skipped_since_ = 0;
    return Change::kBack;
  }
  ++abandoned_in_row_;
  // With skip_after 5, the fifth abandoned round in a row starts skipping.
  if (skipped_since_ != 0 || skip_after_ == 0 || abandoned_in_row_ < skip_after_) return Change::kNone;
  skipped_since_ = sweep;
  return Change::kSkipped;
}

}  // namespace runner
