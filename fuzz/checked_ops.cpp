#include "fuzz/checked_ops.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>

#include "adw300/control_codes.h"
#include "adw300/polling_cycle.h"

namespace {

constexpr int kRecordLength = static_cast<int>(sizeof(AcrelADW300_Data_t));
constexpr std::size_t kUpdateTimeOffset = offsetof(AcrelADW300_Data_t, update_time);
constexpr std::size_t kViewMembers = 55;
constexpr int kInterestingCodes[] = {CMD_WRITE_REGISTER, CMD_WRITE_REGISTERS, CMD_SIGNAL_310,
                                     CMD_SIGNAL_320,     CMD_GET_JSON_TEXT,   CMD_GET_JSON_POINTER};
// Fill of output buffers, to see which bytes the device wrote.
constexpr unsigned char kUntouched = 0xA5;
constexpr int kOutLenUnset = -12345;

using Record = std::array<unsigned char, sizeof(AcrelADW300_Data_t)>;

Record record_bytes(const FuzzDevice& device) {
  Record bytes;
  std::memcpy(bytes.data(), &device.data_, bytes.size());
  return bytes;
}

std::vector<unsigned char> time_bytes(const TTime& stamp) {
  const auto* p = reinterpret_cast<const unsigned char*>(&stamp);
  return std::vector<unsigned char>(p, p + sizeof stamp);
}

// What a call may change, taken before it.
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

// The host effects since the snapshot, by name.
std::vector<std::string> new_calls(const FuzzBench& bench, const Snapshot& before) {
  return std::vector<std::string>(bench.host.calls.begin() + static_cast<std::ptrdiff_t>(before.calls),
                                  bench.host.calls.end());
}

bool calls_are(const FuzzBench& bench, const Snapshot& before, std::initializer_list<const char*> expected) {
  const auto calls = new_calls(bench, before);
  return std::equal(calls.begin(), calls.end(), expected.begin(), expected.end(),
                    [](const std::string& a, const char* b) { return a == b; });
}

// The effects of a completed round, in the order RoundDone produces them.
constexpr std::initializer_list<const char*> kRoundCalls = {"SendSP", "Reset", "DoBatchCheckThreshold",
                                                            "SaveDeviceHistory"};

bool same_members(const FuzzBench& bench, const Snapshot& before) {
  const FuzzDevice& d = bench.device;
  return d.step_ == before.step && d.write_result_ == before.write_result && d.write_expect_ == before.write_expect &&
         d.data_ready_ == before.data_ready && record_bytes(d) == before.record;
}

uint16_t word_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The output buffer handed to the device: exactly out_cap bytes (one byte
// for a negative capacity), filled with a pattern.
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
  bool untouched() const { return untouched_from(0); }
  const unsigned char* bytes() const { return bytes_.data(); }
  bool null() const { return null_; }

 private:
  bool null_;
  std::vector<unsigned char> bytes_;
};

// Whether the well-formedness test that the signal requests apply (the JSON
// library's Reader, comments collected, default features) accepts the text.
// A text the Reader throws on is not well-formed either.
bool reader_accepts(const std::string& text, Json::Value& parsed) {
  try {
    Json::Reader reader;
    return reader.parse(text, parsed, true);
  } catch (const Json::Exception&) {
    return false;
  }
}

bool plain_value(const Json::Value& value) {
  return value.isString() || value.isNumeric() || value.isBool();
}

void check_write_request(FuzzBench& bench, const IoRequest& request, const Snapshot& before, const OutBuffer& out,
                         int out_len, int result) {
  const FuzzDevice& d = bench.device;
  const bool valid_in = !request.in_null && request.in_len >= 0;
  const bool single = request.code == CMD_WRITE_REGISTER;
  const int count = request.in_len / 2 - 1;
  // Inputs the table requires are always taken; a single write needs 4
  // bytes, a multiple write at least one value. Above what one Modbus write
  // carries, refusing is allowed.
  const bool must_accept = valid_in && (single ? request.in_len >= 4 : count >= 1 && count <= kMaxWriteRegisters);
  const bool may_accept = must_accept || (valid_in && !single && count > kMaxWriteRegisters);

  FUZZ_CHECK(out.untouched() && out_len == kOutLenUnset);
  if (result == -1) {
    FUZZ_CHECK(!must_accept);
    FUZZ_CHECK(same_members(bench, before));
    FUZZ_CHECK(calls_are(bench, before, {}));
    return;
  }
  FUZZ_CHECK(result == 0 && may_accept);
  FUZZ_CHECK(d.step_ == request.code && d.write_result_ == kWriteNone);
  FUZZ_CHECK(calls_are(bench, before, {"OpenPort", "request"}));
  FUZZ_CHECK(record_bytes(d) == before.record && d.data_ready_ == before.data_ready);

  const ModbusRequest& sent = bench.host.requests.back();
  FUZZ_CHECK(sent.start == word_at(request.in, 0));
  if (single) {
    const uint16_t value = word_at(request.in, 2);
    FUZZ_CHECK(sent.function == ModbusRequest::kWriteSingle && sent.count == 1);
    FUZZ_CHECK(sent.values.size() == 1 && sent.values[0] == value);
    FUZZ_CHECK(d.write_expect_ == value);
  } else {
    FUZZ_CHECK(sent.function == ModbusRequest::kWriteMultiple && sent.count == count);
    FUZZ_CHECK(d.write_expect_ == count);
    FUZZ_CHECK(sent.values.size() == static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) FUZZ_CHECK(sent.values[i] == word_at(request.in, 2 + 2 * i));
  }
}

void check_signal_request(FuzzBench& bench, const IoRequest& request, const Snapshot& before, const OutBuffer& out,
                          int out_len, int result) {
  const FuzzDevice& d = bench.device;
  const bool valid_in = request.in_len >= 0 && (request.in_len == 0 || !request.in_null);
  const bool parsed_first = request.code == CMD_SIGNAL_310 || d.b_mode_ != 1;

  bool must_pass = false;
  if (valid_in && !parsed_first) {
    must_pass = true;
  } else if (valid_in) {
    const std::string text(reinterpret_cast<const char*>(request.in.data()), static_cast<std::size_t>(request.in_len));
    Json::Value parsed;
    const bool well_formed = reader_accepts(text, parsed);
    if (!well_formed) FUZZ_CHECK(result == -1);
    // A well-formed object with a plain "signal_id" must go on; other
    // well-formed requests may be refused.
    must_pass = well_formed && parsed.isObject() && plain_value(parsed["signal_id"]);
  }

  if (result == -1) {
    FUZZ_CHECK(!must_pass);
    FUZZ_CHECK(out.untouched() && out_len == kOutLenUnset);
    FUZZ_CHECK(d.write_expect_ == before.write_expect && record_bytes(d) == before.record);
    // The request's first step (step, pending result, port) may stand.
    const bool unchanged = same_members(bench, before) && calls_are(bench, before, {});
    const bool first_step =
        d.step_ == request.code && d.write_result_ == kWriteNone && calls_are(bench, before, {"OpenPort"});
    FUZZ_CHECK(unchanged || first_step);
    return;
  }
  FUZZ_CHECK(result == kBaseResult);
  FUZZ_CHECK(d.step_ == request.code && d.write_result_ == kWriteNone && d.write_expect_ == before.write_expect);
  FUZZ_CHECK(calls_are(bench, before, {"OpenPort", "DeviceIoControl"}));
  // The host receives the caller's own buffers, untouched by the driver.
  const HostRecorder::IoControl& passed = bench.host.io_controls.back();
  FUZZ_CHECK(passed.code == request.code && passed.in_len == request.in_len && passed.out_cap == request.out_cap);
  FUZZ_CHECK(passed.in == (request.in_null ? nullptr : static_cast<const void*>(request.in.data())));
  FUZZ_CHECK(out.untouched() && out_len == kOutLenUnset);
}

void check_view_fetch(FuzzBench& bench, const Snapshot& before) {
  const FuzzDevice& d = bench.device;
  FUZZ_CHECK(same_members(bench, before));
  FUZZ_CHECK(calls_are(bench, before, {}));
  // GenJsonData leaves the view built from the last completed round.
  FUZZ_CHECK(!(d.json_time_ != d.last_update_));
  check_view(d.json_, true);
}

void check_json_text(FuzzBench& bench, const IoRequest& request, const Snapshot& before, const OutBuffer& out,
                     int out_len, int result) {
  check_view_fetch(bench, before);
  const std::string text = Json::FastWriter().write(bench.device.json_);
  FUZZ_CHECK(out_len == static_cast<int>(text.size()));
  if (result == -1) {
    FUZZ_CHECK(out.null() || request.out_cap < out_len);
    FUZZ_CHECK(out.untouched());
    return;
  }
  FUZZ_CHECK(result == 0 && !out.null() && out_len <= request.out_cap);
  FUZZ_CHECK(std::memcmp(out.bytes(), text.data(), text.size()) == 0);
  FUZZ_CHECK(out.untouched_from(text.size()));
}

void check_json_pointer(FuzzBench& bench, const IoRequest& request, const Snapshot& before, const OutBuffer& out,
                        int out_len, int result) {
  check_view_fetch(bench, before);
  // The address field is 4 bytes on the 32-bit controller; wider targets may
  // hand out their full address.
  FUZZ_CHECK(out_len == 4 || out_len == static_cast<int>(sizeof(void*)));
  if (result == -1) {
    FUZZ_CHECK(out.null() || request.out_cap < out_len);
    FUZZ_CHECK(out.untouched());
    return;
  }
  FUZZ_CHECK(result == 0 && !out.null() && out_len <= request.out_cap);
  FUZZ_CHECK(out.untouched_from(static_cast<std::size_t>(out_len)));
  if (out_len == static_cast<int>(sizeof(void*))) {
    const Json::Value* view = nullptr;
    std::memcpy(&view, out.bytes(), sizeof view);
    FUZZ_CHECK(view == &bench.device.json_);
  }
}

void check_write_result_report(FuzzBench& bench, const IoRequest& request, const Snapshot& before, const OutBuffer& out,
                               int out_len, int result) {
  FUZZ_CHECK(result == kBaseResult);
  FUZZ_CHECK(same_members(bench, before));
  FUZZ_CHECK(calls_are(bench, before, {"DeviceIoControl"}));
  const HostRecorder::IoControl& passed = bench.host.io_controls.back();
  FUZZ_CHECK(passed.code == request.code && passed.in_len == request.in_len && passed.out_cap == request.out_cap);
  FUZZ_CHECK(passed.in == (request.in_null ? nullptr : static_cast<const void*>(request.in.data())));
  if (!out.null() && request.out_cap >= 4) {
    int32_t reported = 0;
    std::memcpy(&reported, out.bytes(), sizeof reported);
    FUZZ_CHECK(out_len == 4 && reported == before.write_result);
    FUZZ_CHECK(out.untouched_from(4));
  } else {
    FUZZ_CHECK(out_len == 0 && out.untouched());
  }
}

}  // namespace

IoRequest read_request(FuzzInput& input) {
  IoRequest request;
  const uint8_t selector = input.u8() % 8;
  if (selector < 6) {
    request.code = kInterestingCodes[selector];
  } else if (selector == 6) {
    request.code = input.i32();
  } else {
    request.code = input.u16();
  }

  const uint8_t shape = input.u8();
  switch (shape & 3) {
    case 1:  // null input, any length
      request.in_null = true;
      request.in_len = input.i32();
      break;
    case 2: {  // data, and a length up to it or negative
      request.in = input.bytes(input.u16() & 0x7FF);
      const int in_len = input.i32();
      const int size = static_cast<int>(request.in.size());
      request.in_len = in_len > size ? in_len % (size + 1) : in_len;
      break;
    }
    default:  // as long as its data
      request.in = input.bytes(input.u16() & 0x7FF);
      request.in_len = static_cast<int>(request.in.size());
      break;
  }
  // An empty vector may have no storage; the device sees null then.
  if (request.in.empty() && !request.in_null) request.in_null = true;

  switch ((shape >> 2) & 3) {
    case 1:  // null output, any capacity
      request.out_null = true;
      request.out_cap = input.i32();
      break;
    case 2:  // negative capacity
      request.out_cap = static_cast<int>(static_cast<uint32_t>(input.i32()) | 0x80000000u);
      break;
    case 3:  // a few bytes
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
  const int result =
      bench.device.DeviceIoControl(request.code, in, request.in_len, out.data(), request.out_cap, out_len);

  switch (request.code) {
    case CMD_WRITE_REGISTER:
    case CMD_WRITE_REGISTERS:
      check_write_request(bench, request, before, out, out_len, result);
      break;
    case CMD_SIGNAL_310:
    case CMD_SIGNAL_320:
      check_signal_request(bench, request, before, out, out_len, result);
      break;
    case CMD_GET_JSON_TEXT:
      check_json_text(bench, request, before, out, out_len, result);
      break;
    case CMD_GET_JSON_POINTER:
      check_json_pointer(bench, request, before, out, out_len, result);
      break;
    default:
      check_write_result_report(bench, request, before, out, out_len, result);
      break;
  }
  check_state(bench);
  return result;
}

void checked_refresh(FuzzBench& bench) {
  const Snapshot before(bench);
  FUZZ_CHECK(bench.device.RefreshStatus() == 1);
  const FuzzDevice& d = bench.device;
  FUZZ_CHECK(d.step_ == kFirstPollStep);
  FUZZ_CHECK(calls_are(bench, before, {"RefreshStatus", "request"}));
  const ModbusRequest& sent = bench.host.requests.back();
  FUZZ_CHECK(sent.function == ModbusRequest::kReadHolding && sent.start == kPollSteps[0].first_register &&
             sent.count == kPollSteps[0].words);
  FUZZ_CHECK(record_bytes(d) == before.record && d.write_result_ == before.write_result);
  check_state(bench);
}

int checked_reply(FuzzBench& bench, const std::vector<uint16_t>& words) {
  const Snapshot before(bench);
  const int result = bench.device.deliver(words.data(), words.size());
  const FuzzDevice& d = bench.device;
  const Record after = record_bytes(d);

  if (const PollStep* poll = find_poll_step(before.step)) {
    // The step's block now holds the first words of the master's buffer,
    // raw; nothing else in the record moved but the stamp of a last step.
    const std::size_t block_end = poll->record_offset + 2u * poll->words;
    FUZZ_CHECK(std::memcmp(after.data() + poll->record_offset, d.recv_regs_, 2u * poll->words) == 0);
    FUZZ_CHECK(std::equal(after.begin(), after.begin() + poll->record_offset, before.record.begin()));
    FUZZ_CHECK(std::equal(after.begin() + static_cast<std::ptrdiff_t>(block_end),
                          after.begin() + static_cast<std::ptrdiff_t>(kUpdateTimeOffset),
                          before.record.begin() + static_cast<std::ptrdiff_t>(block_end)));
    FUZZ_CHECK(d.write_result_ == before.write_result && d.write_expect_ == before.write_expect);
    if (poll->step == kLastPollStep) {
      FUZZ_CHECK(result == 0 && d.step_ == kLastPollStep && d.data_ready_ && d.status_ == 1);
      FUZZ_CHECK(calls_are(bench, before, kRoundCalls));
      FUZZ_CHECK(!d.last_update_.is_special());
      FUZZ_CHECK(time_bytes(d.data_.update_time) == time_bytes(get_ttime(d.last_update_)));
      FUZZ_CHECK(std::equal(after.begin(), after.end(), bench.host.sent.back().bytes.begin()));
    } else {
      const PollStep& next = poll[1];
      FUZZ_CHECK(result == 1 && d.step_ == next.step && d.data_ready_ == before.data_ready);
      FUZZ_CHECK(calls_are(bench, before, {"request"}));
      const ModbusRequest& sent = bench.host.requests.back();
      FUZZ_CHECK(sent.function == ModbusRequest::kReadHolding && sent.start == next.first_register &&
                 sent.count == next.words);
      FUZZ_CHECK(std::equal(after.begin() + kUpdateTimeOffset, after.end(), before.record.begin() + kUpdateTimeOffset));
    }
  } else if (before.step == CMD_WRITE_REGISTER || before.step == CMD_WRITE_REGISTERS) {
    const bool matched = before.step == CMD_WRITE_REGISTER
                             ? d.recv_regs_[0] == before.write_expect
                             : d.recv_regs_[0] == kWriteMultipleFunction && d.recv_regs_[1] == before.write_expect;
    FUZZ_CHECK(result == 0 && d.step_ == before.step);
    FUZZ_CHECK(d.write_result_ == (matched ? kWriteMatched : kWriteMismatched));
    FUZZ_CHECK(calls_are(bench, before, {"Reset"}));
    FUZZ_CHECK(after == before.record && d.data_ready_ == before.data_ready);
  } else {
    // No answer is expected at this step: it changes nothing.
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(same_members(bench, before));
    FUZZ_CHECK(calls_are(bench, before, {}));
  }
  check_state(bench);
  return result;
}

void checked_round(FuzzBench& bench, const uint16_t (&regs)[100]) {
  checked_refresh(bench);
  for (const PollStep& step : kPollSteps) {
    checked_reply(bench, std::vector<uint16_t>(regs + step.first_register, regs + step.first_register + step.words));
  }
  const FuzzDevice& d = bench.device;
  FUZZ_CHECK(d.data_.pt_ratio == regs[14] && d.data_.ct_ratio == regs[15]);
  FUZZ_CHECK(record_word(d.data_, offsetof(AcrelADW300_Data_t, phase_c_energy) + 18) == regs[99]);
}

Json::Value checked_view_text(FuzzBench& bench) {
  IoRequest request;
  request.code = CMD_GET_JSON_TEXT;
  request.in_null = true;
  request.out_cap = 16 * 1024;
  const Snapshot before(bench);
  OutBuffer out(request);
  int out_len = kOutLenUnset;
  const int result = bench.device.DeviceIoControl(request.code, nullptr, 0, out.data(), request.out_cap, out_len);
  check_json_text(bench, request, before, out, out_len, result);
  FUZZ_CHECK(result == 0);

  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = reinterpret_cast<const char*>(out.bytes());
  Json::Value parsed;
  std::string errors;
  FUZZ_CHECK(reader->parse(text, text + out_len, &parsed, &errors));
  check_view(parsed, false);
  FUZZ_CHECK(parsed.size() == bench.device.json_.size());
  check_state(bench);
  return parsed;
}

void checked_view_pointer(FuzzBench& bench) {
  IoRequest request;
  request.code = CMD_GET_JSON_POINTER;
  request.in_null = true;
  request.out_cap = sizeof(void*);
  const Snapshot before(bench);
  OutBuffer out(request);
  int out_len = kOutLenUnset;
  const int result = bench.device.DeviceIoControl(request.code, nullptr, 0, out.data(), request.out_cap, out_len);
  check_json_pointer(bench, request, before, out, out_len, result);
  FUZZ_CHECK(result == 0);
  check_state(bench);
}

void checked_get_value(const FuzzBench& bench, unsigned int index, const std::string& name) {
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
  }
  fuzz_fail("Get_Value returned instead of throwing", __FILE__, __LINE__);
}

bool checked_load_from_cache(FuzzBench& bench, const std::vector<unsigned char>& blob, CacheForm form) {
  const Snapshot before(bench);
  // The device reads exactly the blob: a copy in its own allocation.
  const auto copy = std::make_unique<unsigned char[]>(std::max<std::size_t>(blob.size(), 1));
  std::copy(blob.begin(), blob.end(), copy.get());
  const int len = static_cast<int>(blob.size());

  bool loaded = false;
  switch (form) {
    case CacheForm::kBytes:
      loaded = bench.device.LoadFromCache(copy.get(), len);
      break;
    case CacheForm::kString:
      loaded = bench.device.LoadFromCache(std::string(blob.begin(), blob.end()));
      break;
    case CacheForm::kNullBytes:
      loaded = bench.device.LoadFromCache(static_cast<const unsigned char*>(nullptr), len);
      break;
  }

  const FuzzDevice& d = bench.device;
  if (len != kRecordLength || form == CacheForm::kNullBytes) {
    FUZZ_CHECK(!loaded);
    FUZZ_CHECK(same_members(bench, before));
    FUZZ_CHECK(calls_are(bench, before, {}));
  } else {
    // All 177 bytes restored, the stamp renewed, handed over and stored.
    const Record after = record_bytes(d);
    FUZZ_CHECK(loaded && d.data_ready_);
    FUZZ_CHECK(std::equal(after.begin(), after.begin() + kUpdateTimeOffset, blob.begin()));
    FUZZ_CHECK(time_bytes(d.data_.update_time) == time_bytes(get_ttime(d.last_update_)));
    FUZZ_CHECK(calls_are(bench, before, kRoundCalls));
    FUZZ_CHECK(std::equal(after.begin(), after.end(), bench.host.sent.back().bytes.begin()));
    FUZZ_CHECK(d.step_ == before.step && d.write_result_ == before.write_result);
  }
  check_state(bench);
  return loaded;
}

void checked_settings(FuzzBench& bench, const Json::Value& settings) {
  FuzzDevice& d = bench.device;
  const Snapshot before(bench);
  const auto text_form = [](const Json::Value& v) { return !v.isNull() && !v.isArray() && !v.isObject(); };

  // The mode as documented: atoi of the text form of appSetting/b_mode.
  int expected_mode = d.b_mode_;
  const bool is_object = settings.isObject();
  if (is_object && settings["appSetting"].isObject()) {
    const Json::Value& mode = settings["appSetting"]["b_mode"];
    if (text_form(mode)) expected_mode = std::atoi(mode.asString().c_str());
  }

  FUZZ_CHECK(d.InitSetting(settings) == 0);
  FUZZ_CHECK(d.data_.device_id == d.DataId());
  FUZZ_CHECK(d.b_mode_ == expected_mode);
  FUZZ_CHECK(calls_are(bench, before, {"InitSetting"}));
  FUZZ_CHECK(bench.host.settings.back() == settings);
  FUZZ_CHECK(d.step_ == before.step && d.write_result_ == before.write_result);
  FUZZ_CHECK(std::equal(before.record.begin() + 4, before.record.end(), record_bytes(d).begin() + 4));

  if (expected_mode != 3 || !is_object || !settings["thresholdSetting"].isObject()) return;
  const Json::Value& thresholds = settings["thresholdSetting"];
  for (const std::string& key : thresholds.getMemberNames()) {
    const Json::Value& signal = thresholds[key];
    if (!signal.isObject()) continue;
    const auto alarm = d.alarm_id_map_.find(key);
    FUZZ_CHECK(alarm != d.alarm_id_map_.end() && !alarm->second.empty() && alarm->second.back() == ';');
    FUZZ_CHECK(d.level_map_.count(key) == 1 && d.value_map_.count(key) == 1);
    if (text_form(signal["SignalName"])) {
      const auto name = d.signal_name_map_.find(key);
      FUZZ_CHECK(name != d.signal_name_map_.end() && name->second == signal["SignalName"].asString());
    }
  }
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

void check_view(const Json::Value& view, bool exact_types) {
  if (view.isNull()) return;
  FUZZ_CHECK(view.isObject() && view.size() == kViewMembers);
  if (!exact_types) return;
  static const std::set<std::string> kReals = {"电压变比",    "电流变比",    "N相温度",    "A相功率因数",
                                               "B相功率因数", "C相功率因数", "总功率因数", "电源频率"};
  for (auto it = view.begin(); it != view.end(); ++it) {
    const std::string key = it.name();
    if (key == "更新时间") {
      FUZZ_CHECK(it->type() == Json::stringValue);
    } else if (kReals.count(key)) {
      FUZZ_CHECK(it->type() == Json::realValue);
    } else {
      FUZZ_CHECK(it->type() == Json::intValue);
    }
  }
}
