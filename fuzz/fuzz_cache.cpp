// Any bytes as a cached record, in each form the host can hand them over
// (bytes and length, a string, a null pointer with the length). A record of
// the wrong length (or a null one) changes nothing; a 177-byte record is
// restored and rendered: the view has its 55 members and the stamp's text,
// and restoring the same bytes again renders the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adw300/stamp_text.h"
#include "fuzz/checked_ops.h"
#include "tests/support/settable_clock.h"

namespace {

constexpr char kTimeKey[] = "更新时间";

// Whether two views hold the same members with the same values, but for the
// time, which each restore renews. Compared in place: copies of two views
// cost more than the restore.
bool same_but_time(const Json::Value& a, const Json::Value& b) {
  if (a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    const char* end = nullptr;
    const char* key = it.memberName(&end);
    const Json::Value* other = b.find(key, end);
    if (other == nullptr) return false;
    if (std::string_view(key, static_cast<std::size_t>(end - key)) != kTimeKey && *other != *it) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> blob(data, data + size);
  // One device takes the blob in every form, a second apart: first as a null
  // pointer with its length (refused, changing nothing), then as bytes and as
  // a string, in an order the blob picks, so that each form is both the
  // first restore of a fresh device and a restore over an earlier one. (A
  // device per form cost three times as much, for the same paths.)
  FuzzBench bench;
  bench.device.Init({}, 7, Json::Value());
  checked_settings(bench, mode_settings(3));
  FUZZ_CHECK(!checked_load_from_cache(bench, blob, CacheForm::kNullBytes));
  FUZZ_CHECK(checked_view_text(bench).isNull());
  checked_view_pointer(bench);

  const bool string_first = size > 0 && (data[0] & 1) != 0;
  Json::Value first_view;
  for (const CacheForm form :
       {string_first ? CacheForm::kString : CacheForm::kBytes, string_first ? CacheForm::kBytes : CacheForm::kString}) {
    const bool first = first_view.isNull();
    const bool loaded = checked_load_from_cache(bench, blob, form);
    const Json::Value& text_view = checked_view_text(bench);
    if (!loaded) {
      FUZZ_CHECK(text_view.isNull());
      checked_view_pointer(bench);
      continue;
    }
    FUZZ_CHECK(text_view.isObject() && text_view.size() == 55);
    const Json::Value* time = text_view.find(kTimeKey, kTimeKey + sizeof kTimeKey - 1);
    FUZZ_CHECK(time != nullptr && time->asString() == StampText(bench.device.data_.update_time).str());
    if (first) {
      first_view = text_view;
      // The next restore comes a second later.
      settable_clock::advance(boost::posix_time::seconds(1));
    } else {
      // The same bytes restored again render the same values under a new time.
      FUZZ_CHECK(same_but_time(text_view, first_view));
      FUZZ_CHECK(*time != *first_view.find(kTimeKey, kTimeKey + sizeof kTimeKey - 1));
    }
    checked_view_pointer(bench);
  }
  return 0;
}
