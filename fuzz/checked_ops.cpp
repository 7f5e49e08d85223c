#include "fuzz/checked_ops.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include <json/reader.h>

#include "adw300/control_codes.h"
#include "adw300/polling_cycle.h"
#include "fuzz/script_format.h"

namespace {

static_assert(script::kRequestCodes[0] == CMD_WRITE_REGISTER && script::kRequestCodes[1] == CMD_WRITE_REGISTERS &&
                  script::kRequestCodes[2] == CMD_SIGNAL_310 && script::kRequestCodes[3] == CMD_SIGNAL_320 &&
                  script::kRequestCodes[4] == CMD_GET_JSON_TEXT && script::kRequestCodes[5] == CMD_GET_JSON_POINTER,
              "the script's code selectors name the control codes");

constexpr int kRecordLength = static_cast<int>(sizeof(AcrelADW300_Data_t));
constexpr std::size_t kUpdateTimeOffset = offsetof(AcrelADW300_Data_t, update_time);
// Fill of output buffers, to see which bytes the device wrote.
constexpr unsigned char kUntouched = 0xA5;
constexpr int kOutLenUnset = -12345;

using Record = std::array<unsigned char, sizeof(AcrelADW300_Data_t)>;

Record record_bytes(const FuzzDevice& device) {
  Record bytes;
  std::memcpy(bytes.data(), &device.data_, bytes.size());
  return bytes;
}

// What a refused request must leave as it was, taken before the call.
struct Snapshot {
  explicit Snapshot(const FuzzBench& bench)
      : step(bench.device.step_),
        write_result(bench.device.write_result_),
        write_expect(bench.device.write_expect_),
        data_ready(bench.device.data_ready_),
        record(record_bytes(bench.device)),
        calls(bench.host.calls.size()),
        requests(bench.host.requests.size()),
        io_controls(bench.host.io_controls.size()) {}

  int step;
  int32_t write_result;
  int32_t write_expect;
  bool data_ready;
  Record record;
  std::size_t calls;
  std::size_t requests;
  std::size_t io_controls;
};

bool nothing_changed(const FuzzBench& bench, const Snapshot& before) {
  const FuzzDevice& d = bench.device;
  return d.step_ == before.step && d.write_result_ == before.write_result && d.write_expect_ == before.write_expect &&
         d.data_ready_ == before.data_ready && record_bytes(d) == before.record &&
         bench.host.calls.size() == before.calls;
}

// An entry point of the plug-in, called as the host would: an exception out
// of it would end the host process.
template <typename F>
auto no_exception(const char* entry, F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s threw: %s\n", entry, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s threw\n", entry);
  }
  fuzz_fail("no exception out of an entry point", __FILE__, __LINE__);
}

// The output buffer handed to the device: exactly out_cap bytes (one byte
// for a negative capacity, so that a write there is caught), or null.
class OutBuffer {
 public:
  explicit OutBuffer(const IoRequest& request)
      : null_(request.out_null),
        bytes_(request.out_null ? 0 : static_cast<std::size_t>(std::max(request.out_cap, 1)), kUntouched) {}

  void* data() { return null_ ? nullptr : bytes_.data(); }
  bool untouched_from(std::size_t first) const {
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(first, bytes_.size())), bytes_.end(),
                       [](unsigned char b) { return b == kUntouched; });
  }
  const unsigned char* bytes() const { return bytes_.data(); }

 private:
  bool null_;
  std::vector<unsigned char> bytes_;
};

bool is_signal(int code) {
  return code == CMD_SIGNAL_310 || code == CMD_SIGNAL_320;
}

}  // namespace

IoRequest read_request(FuzzInput& input) {
  IoRequest request;
  const uint8_t selector = input.u8() % script::kSelectors;
  if (selector == script::kAnyCodeI32) {
    request.code = input.i32();
  } else if (selector == script::kAnyCodeU16) {
    request.code = input.u16();
  } else {
    request.code = script::kRequestCodes[selector];
  }

  const uint8_t shape = input.u8();
  switch (shape & 3) {
    case script::kInNull:
      request.in_null = true;
      request.in_len = input.i32();
      break;
    case script::kInLength: {  // a length up to the data, or negative
      request.in = input.bytes(input.u16() & 0x7FF);
      const int in_len = input.i32();
      const int size = static_cast<int>(request.in.size());
      request.in_len = in_len > size ? in_len % (size + 1) : in_len;
      break;
    }
    default:
      request.in = input.bytes(input.u16() & 0x7FF);
      request.in_len = static_cast<int>(request.in.size());
      break;
  }
  // An empty vector may have no storage; the device sees null then.
  if (request.in.empty() && !request.in_null) request.in_null = true;

  switch ((shape >> 2) & 3) {
    case script::kOutNull:
      request.out_null = true;
      request.out_cap = input.i32();
      break;
    case script::kOutNegative:
      request.out_cap = static_cast<int>(static_cast<uint32_t>(input.i32()) | 0x80000000u);
      break;
    case script::kOutSmall:
      request.out_cap = input.u8() % 9;
      break;
    default:
      request.out_cap = input.u16() & 0x3FFF;
      break;
  }
  return request;
}

int checked_io_control(FuzzBench& bench, const IoRequest& request) {
  const Snapshot before(bench);
  OutBuffer out(request);
  int out_len = kOutLenUnset;
  const void* in = request.in_null ? nullptr : request.in.data();
  const int result = no_exception("DeviceIoControl", [&] {
    return bench.device.DeviceIoControl(request.code, in, request.in_len, out.data(), request.out_cap, out_len);
  });

  // Buffer bounds: nothing written past the length reported, and never more
  // reported as written than there was room for.
  const int written = out_len == kOutLenUnset ? 0 : std::max(out_len, 0);
  FUZZ_CHECK(out.untouched_from(static_cast<std::size_t>(written)));
  if (result == 0 && out_len != kOutLenUnset) FUZZ_CHECK(out_len <= std::max(request.out_cap, 0));

  if (result == -1) {
    // A refused request sends nothing, hands nothing to the host, writes
    // nothing and changes no write or record state. Only a signal request
    // may leave its first step (its step, a pending result, the port
    // opened), which it takes before reading its text.
    const FuzzDevice& d = bench.device;
    FUZZ_CHECK(bench.host.requests.size() == before.requests && bench.host.io_controls.size() == before.io_controls);
    FUZZ_CHECK(out.untouched_from(0));
    FUZZ_CHECK(d.write_expect_ == before.write_expect && record_bytes(d) == before.record &&
               d.data_ready_ == before.data_ready);
    const bool first_step = is_signal(request.code) && d.step_ == request.code && d.write_result_ == kWriteNone;
    FUZZ_CHECK(nothing_changed(bench, before) || first_step);
  }
  if (request.code == CMD_GET_JSON_POINTER && result == 0) {
    const Json::Value* view = nullptr;
    std::memcpy(&view, out.bytes(), sizeof view);
    FUZZ_CHECK(view == &bench.device.json_);
  }
  check_state(bench);
  return result;
}

void checked_refresh(FuzzBench& bench) {
  const Snapshot before(bench);
  FUZZ_CHECK(no_exception("RefreshStatus", [&] { return bench.device.RefreshStatus(); }) == 1);
  FUZZ_CHECK(bench.device.step_ == kFirstPollStep);
  FUZZ_CHECK(record_bytes(bench.device) == before.record);
  check_state(bench);
}

int checked_reply(FuzzBench& bench, const std::vector<uint16_t>& words) {
  const Snapshot before(bench);
  const int result = no_exception("process_payload", [&] { return bench.device.deliver(words.data(), words.size()); });
  FUZZ_CHECK(result == 0 || result == 1);
  const Record after = record_bytes(bench.device);

  if (const PollStep* poll = find_poll_step(before.step)) {
    // The copy stays within the step's block: nothing else in the record
    // moved but the stamp of a completed round.
    const std::size_t block_end = poll->record_offset + 2u * poll->words;
    FUZZ_CHECK(std::equal(after.begin(), after.begin() + poll->record_offset, before.record.begin()));
    FUZZ_CHECK(std::equal(after.begin() + static_cast<std::ptrdiff_t>(block_end),
                          after.begin() + static_cast<std::ptrdiff_t>(kUpdateTimeOffset),
                          before.record.begin() + static_cast<std::ptrdiff_t>(block_end)));
    FUZZ_CHECK(result == (poll->step == kLastPollStep ? 0 : 1));
  } else if (before.step != CMD_WRITE_REGISTER && before.step != CMD_WRITE_REGISTERS) {
    // No answer is expected at this step: it changes nothing.
    FUZZ_CHECK(result == 1 && nothing_changed(bench, before));
  } else {
    FUZZ_CHECK(after == before.record);
  }
  check_state(bench);
  return result;
}

void checked_round(FuzzBench& bench, const uint16_t (&regs)[100]) {
  checked_refresh(bench);
  for (const PollStep& step : kPollSteps) {
    checked_reply(bench, std::vector<uint16_t>(regs + step.first_register, regs + step.first_register + step.words));
  }
  FUZZ_CHECK(bench.device.data_ready_);
}

Json::Value checked_view_text(FuzzBench& bench) {
  IoRequest request;
  request.code = CMD_GET_JSON_TEXT;
  request.in_null = true;
  request.out_cap = 16 * 1024;
  OutBuffer out(request);
  int out_len = kOutLenUnset;
  const int result = no_exception("DeviceIoControl", [&] {
    return bench.device.DeviceIoControl(request.code, nullptr, 0, out.data(), request.out_cap, out_len);
  });
  FUZZ_CHECK(result == 0 && out_len > 0 && out_len <= request.out_cap);
  FUZZ_CHECK(out.untouched_from(static_cast<std::size_t>(out_len)));

  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = reinterpret_cast<const char*>(out.bytes());
  Json::Value parsed;
  std::string errors;
  FUZZ_CHECK(reader->parse(text, text + out_len, &parsed, &errors));
  check_view(parsed);
  FUZZ_CHECK(parsed == bench.device.json_);
  check_state(bench);
  return parsed;
}

void checked_view_pointer(FuzzBench& bench) {
  IoRequest request;
  request.code = CMD_GET_JSON_POINTER;
  request.in_null = true;
  request.out_cap = sizeof(void*);
  FUZZ_CHECK(checked_io_control(bench, request) == 0);
}

void checked_get_value(const FuzzBench& bench, unsigned int index, const std::string& name) {
  // Get_Value answers only with an out_of_range that says why.
  try {
    bench.device.Get_Value(index, name);
  } catch (const std::out_of_range& e) {
    const std::string message = e.what();
    if (!bench.device.data_ready_) {
      FUZZ_CHECK(message == "数据未就绪");
    } else {
      FUZZ_CHECK(message == "数据已超时" || message == "不支持变量");
    }
    return;
  } catch (...) {
    fuzz_fail("Get_Value threw something other than out_of_range", __FILE__, __LINE__);
  }
  fuzz_fail("Get_Value returned instead of throwing", __FILE__, __LINE__);
}

bool checked_load_from_cache(FuzzBench& bench, const std::vector<unsigned char>& blob, CacheForm form) {
  const Snapshot before(bench);
  // The device reads exactly the blob: a copy in its own allocation.
  const auto copy = std::make_unique<unsigned char[]>(std::max<std::size_t>(blob.size(), 1));
  std::copy(blob.begin(), blob.end(), copy.get());
  const int len = static_cast<int>(blob.size());

  const bool loaded = no_exception("LoadFromCache", [&] {
    switch (form) {
      case CacheForm::kBytes:
        return bench.device.LoadFromCache(copy.get(), len);
      case CacheForm::kString:
        return bench.device.LoadFromCache(std::string(blob.begin(), blob.end()));
      case CacheForm::kNullBytes:
        break;
    }
    return bench.device.LoadFromCache(static_cast<const unsigned char*>(nullptr), len);
  });

  if (len != kRecordLength || form == CacheForm::kNullBytes) {
    FUZZ_CHECK(!loaded && nothing_changed(bench, before));
  } else {
    // All bytes up to the stamp restored, the round completed.
    const Record after = record_bytes(bench.device);
    FUZZ_CHECK(loaded && bench.device.data_ready_);
    FUZZ_CHECK(std::equal(after.begin(), after.begin() + kUpdateTimeOffset, blob.begin()));
  }
  check_state(bench);
  return loaded;
}

void checked_settings(FuzzBench& bench, const Json::Value& settings) {
  FuzzDevice& d = bench.device;
  const Snapshot before(bench);
  FUZZ_CHECK(no_exception("InitSetting", [&] { return d.InitSetting(settings); }) == 0);
  // The settings touch the record's device id and nothing else of it.
  FUZZ_CHECK(d.data_.device_id == d.DataId());
  FUZZ_CHECK(std::equal(before.record.begin() + 4, before.record.end(), record_bytes(d).begin() + 4));
  check_state(bench);
}

Json::Value mode_settings(int mode) {
  Json::Value settings;
  settings["appSetting"]["b_mode"] = mode;
  settings["slave"] = 3;
  Json::Value& signal = settings["thresholdSetting"]["Ua"];
  signal["SignalName"] = "A相电压";
  signal["NMAlarmID"] = "1001";
  signal["ID"] = 1;
  signal["SignalNumber"] = "1";
  settings["thresholdSetting"]["skipped"] = 5;
  return settings;
}

void check_view(const Json::Value& view) {
  FUZZ_CHECK(view.isNull() || (view.isObject() && view.size() == 55));
}
