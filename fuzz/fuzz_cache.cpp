// Any bytes as a cached record, in each form the host can hand them over
// (bytes and length, a string, a null pointer with the length). A record of
// the wrong length changes nothing; a 177-byte record is restored and
// rendered: the view has its 55 members, and restoring the same bytes again
// renders the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adw300/stamp_text.h"
#include "fuzz/checked_ops.h"
#include "tests/support/settable_clock.h"

namespace {

// The view without its time, which each restore renews.
Json::Value without_time(Json::Value view) {
  view.removeMember("更新时间");
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> blob(data, data + size);
  for (const CacheForm form : {CacheForm::kBytes, CacheForm::kString, CacheForm::kNullBytes}) {
    FuzzBench bench;
    bench.device.Init({}, 7, Json::Value());
    checked_settings(bench, mode_settings(3));
    const bool loaded = checked_load_from_cache(bench, blob, form);
    const Json::Value text_view = checked_view_text(bench);
    checked_view_pointer(bench);
    if (!loaded) {
      FUZZ_CHECK(text_view.isNull());
      continue;
    }
    FUZZ_CHECK(text_view.isObject() && text_view.size() == 55);
    FUZZ_CHECK(text_view["更新时间"].asString() == StampText(bench.device.data_.update_time).str());
    // A second restore of the same bytes, a second later, renders the same
    // values under a new time.
    settable_clock::advance(boost::posix_time::seconds(1));
    checked_load_from_cache(bench, blob, form);
    const Json::Value again = checked_view_text(bench);
    FUZZ_CHECK(without_time(again) == without_time(text_view));
    FUZZ_CHECK(again["更新时间"] != text_view["更新时间"]);
  }
  return 0;
}
