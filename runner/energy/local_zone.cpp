#include "runner/energy/local_zone.h"

#include <ctime>

namespace runner::energy {
namespace {

// The offset in whole seconds at a second since 1970 (offsets change on
// whole seconds).
int64_t offset_at_s(int64_t utc_s) {
  const time_t t = static_cast<time_t>(utc_s);
  tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

}  // namespace

LocalZone::LocalZone() { tzset(); }

LocalZone::Piece LocalZone::piece_at(int64_t utc_ms) {
  for (int i = 0; i < cached_; ++i) {
    if (utc_ms >= cache_[i].start_ms && utc_ms < cache_[i].end_ms) return cache_[i];
  }
  Piece& slot = cache_[next_slot_];
  slot = find_piece(utc_ms);
  next_slot_ = (next_slot_ + 1) % static_cast<int>(cache_.size());
  if (cached_ < static_cast<int>(cache_.size())) ++cached_;
  return slot;
}

// Looks a day at a time either side for another offset, then for the second
// it changes at (one change a day at most, as in every zone in use).
LocalZone::Piece LocalZone::find_piece(int64_t utc_ms) const {
  const int64_t day_s = kDayMs / kSecondMs;
  const int64_t at_s = floor_div(utc_ms, kSecondMs);
  const int64_t offset_s = offset_at_s(at_s);
  Piece piece{utc_ms - kHorizonDays * kDayMs, utc_ms + kHorizonDays * kDayMs, offset_s * kSecondMs};

  for (int day = 1; day <= kHorizonDays; ++day) {
    if (offset_at_s(at_s + day * day_s) == offset_s) continue;
    int64_t same = at_s + (day - 1) * day_s;  // offset_s here,
    int64_t other = at_s + day * day_s;       // another here
    while (other - same > 1) {
      const int64_t mid = same + (other - same) / 2;
      (offset_at_s(mid) == offset_s ? same : other) = mid;
    }
    piece.end_ms = other * kSecondMs;
    break;
  }
  for (int day = 1; day <= kHorizonDays; ++day) {
    if (offset_at_s(at_s - day * day_s) == offset_s) continue;
    int64_t same = at_s - (day - 1) * day_s;
    int64_t other = at_s - day * day_s;
    while (same - other > 1) {
      const int64_t mid = other + (same - other) / 2;
      (offset_at_s(mid) == offset_s ? same : other) = mid;
    }
    piece.start_ms = same * kSecondMs;
    break;
  }
  return piece;
}

}  // namespace runner::energy
