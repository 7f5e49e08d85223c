// Any text that the JSON library reads as a value, handed to InitSetting as
// the device's settings (twice: the second time must change nothing), then a
// polling round and the JSON view.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <json/reader.h>

#include "fuzz/checked_ops.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // One reader for the whole run: building one costs more than most inputs.
  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value settings;
  try {
    const char* text = reinterpret_cast<const char*>(data);
    if (!reader->parse(text, text + size, &settings, nullptr)) return 0;
  } catch (const Json::Exception&) {
    return 0;  // nesting beyond the reader's limit: no settings to hand over
  }

  FuzzBench bench;
  FuzzDevice& device = bench.device;
  device.Init({}, 7, Json::Value());
  checked_settings(bench, settings);

  const int mode = device.b_mode_;
  const auto alarm_ids = device.alarm_id_map_;
  const auto signal_names = device.signal_name_map_;
  checked_settings(bench, settings);
  FUZZ_CHECK(device.b_mode_ == mode);
  FUZZ_CHECK(device.alarm_id_map_ == alarm_ids && device.signal_name_map_ == signal_names);

  uint16_t regs[100] = {};
  regs[14] = 1;
  regs[15] = 1;
  checked_round(bench, regs);
  const Json::Value& view = checked_view_text(bench);
  FUZZ_CHECK(view.size() == 55);
  return 0;
}
