// Any bytes as a cached record, in each form the host can hand them over
// (bytes and length, a string, a null pointer with the length). A record of
// the wrong length changes nothing; a 177-byte record is restored and
// rendered: the view has its 55 members and shows the restored values.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/checked_ops.h"

namespace {

// The product of the view's integer rows, exact (a raw 32-bit value times
// two 16-bit ratios needs 64 bits), then a division truncating toward zero.
int64_t scaled(int64_t raw, int64_t first_ratio, int64_t second_ratio, int64_t divisor) {
  return raw * first_ratio * second_ratio / divisor;
}

double real_row(float raw, float divisor) {
  return static_cast<double>(raw / divisor);
}

std::string time_text(const TTime& t) {
  std::ostringstream text;
  text << int{t.year} << '-' << int{t.month} << '-' << int{t.day} << ' ' << int{t.hour} << ':' << int{t.minute} << ':'
       << int{t.second};
  return text.str();
}

// A sample of rows of each kind, recomputed from the record.
void check_view_values(const Json::Value& view, const AcrelADW300_Data_t& r) {
  const int64_t pt = r.pt_ratio;
  const int64_t ct = r.ct_ratio;
  FUZZ_CHECK(view["电压变比"].asDouble() == pt && view["电流变比"].asDouble() == ct);
  FUZZ_CHECK(view["N相温度"].asDouble() == real_row(r.temperature_n, 10.0f));
  FUZZ_CHECK(view["A相电压"].asInt64() == scaled(r.phase_voltage[0], pt, 1, 10));
  FUZZ_CHECK(view["CA线电压"].asInt64() == scaled(r.line_voltage[2], pt, 1, 10));
  FUZZ_CHECK(view["A相电流"].asInt64() == scaled(r.phase_current[0], ct, 1, 100));
  FUZZ_CHECK(view["总有功功率"].asInt64() == scaled(word_pair_value(r.active_power[3]), pt, ct, 1000));
  FUZZ_CHECK(view["C相反向无功电能"].asInt64() == scaled(word_pair_value(r.phase_c_energy[4]), pt, ct, 100));
  FUZZ_CHECK(view["总功率因数"].asDouble() == real_row(r.power_factor[3], 1000.0f));
  FUZZ_CHECK(view["电源频率"].asDouble() == real_row(r.frequency, 100.0f));
  const char* const kInputs[] = {"DI1", "DI2", "DI3", "DI4"};
  for (int bit = 0; bit < 4; ++bit) FUZZ_CHECK(view[kInputs[bit]].asInt() == ((r.di_state >> bit) & 1));
  FUZZ_CHECK(view["更新时间"].asString() == time_text(r.update_time));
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
    check_view_values(bench.device.json_, bench.device.data_);
    // A second restore of the same bytes renders the same values.
    checked_load_from_cache(bench, blob, form);
    checked_view_text(bench);
    check_view_values(bench.device.json_, bench.device.data_);
  }
  return 0;
}
