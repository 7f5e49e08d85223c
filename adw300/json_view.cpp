#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "adw300/acrel_adw300.h"
#include "adw300/json_view_rows.h"
#include "adw300/stamp_text.h"

namespace {

using json_view::Ratios;
using json_view::RawRead;
using json_view::Row;
using json_view::RowKind;

// The raw value of a 16-bit or word-pair row, widened so that every later
// product fits: |raw| <= 2^31 and each ratio <= 65535, so raw x ratio x ratio
// stays below 2^63.
int64_t raw_value(const AcrelADW300_Data_t& record, const Row& row) {
  const uint16_t first = record_word(record, row.offset);
  switch (row.read) {
    case RawRead::kS16:
      return static_cast<int16_t>(first);
    case RawRead::kWordPair:
      return word_pair_value(first, record_word(record, row.offset + 2u));
    case RawRead::kU16:
    case RawRead::kStamp:
      break;
  }
  return first;
}

// Single precision on purpose: clients see the float quotient widened to
// double (25.299999237060547 for 253 / 10), never a rounded decimal.
Json::Value real_value(int64_t raw, int32_t divisor) {
  return Json::Value(static_cast<double>(static_cast<float>(raw) / static_cast<float>(divisor)));
}

Json::Value integer_value(int64_t value) {
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
    return Json::Value(static_cast<int>(value));
  return Json::Value(static_cast<Json::Int64>(value));
}

Json::Value time_text(const AcrelADW300_Data_t& record, const Row& row) {
  HostTimeStamp stamp;
  std::memcpy(&stamp, reinterpret_cast<const unsigned char*>(&record) + row.offset, sizeof stamp);
  const StampText text(stamp);
  return Json::Value(text.begin(), text.end());
}

}  // namespace

void AcrelADW300::GenJsonData() {
  // Held for the whole check and rebuild; the polling copy and the round's
  // stamping take the same lock, so the record and last_update_ are stable.
  std::lock_guard<std::mutex> lock(json_mutex_);
  if (last_update_ == json_time_) return;
  json_time_ = last_update_;

  // Reads a ratio back from the member written earlier in this rebuild.
  const Json::Value& view = json_;
  const auto ratio = [&view](const char* key) -> int64_t { return view[key].asInt(); };

  const auto value_of = [&](const Row& row) -> Json::Value {
    const int64_t raw = row.kind == RowKind::kTime ? 0 : raw_value(data_, row);
    switch (row.kind) {
      case RowKind::kRatio:
        return Json::Value(static_cast<double>(static_cast<float>(raw)));
      case RowKind::kReal:
        return real_value(raw, row.divisor);
      case RowKind::kInteger: {
        // Exact product, then a division that truncates toward zero.
        int64_t product = raw;
        if (row.ratios == Ratios::kVoltage || row.ratios == Ratios::kBoth)
          product *= ratio(json_view::kVoltageRatioKey);
        if (row.ratios == Ratios::kCurrent || row.ratios == Ratios::kBoth)
          product *= ratio(json_view::kCurrentRatioKey);
        return integer_value(product / row.divisor);
      }
      case RowKind::kDiBit:
        return Json::Value(static_cast<int>((raw >> row.bit) & 1));
      case RowKind::kTime:
        break;
    }
    return time_text(data_, row);
  };

  // Every rebuild rewrites all members in table order; none is ever removed.
  // The view owns its keys (jsoncpp copies each on the first build): a host
  // may copy the view it reached through 803, and such a copy must not point
  // into the plug-in's string literals, which go when the plug-in is unloaded.
  for (const Row& row : json_view::kRows) json_[row.key] = value_of(row);
}
