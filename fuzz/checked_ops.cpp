#include "fuzz/checked_ops.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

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

// The largest output buffer a request gets: the 801 of checked_view_text,
// and read_request's capacities below it.
constexpr std::size_t kMaxOut = 16 * 1024;
// Bytes just before a buffer that must stay untouched.
constexpr std::size_t kGuardBytes = 64;

// Whether n bytes at p all still hold kUntouched (libc's memcmp: a byte loop
// here would be instrumented for coverage, compare by compare).
bool untouched(const unsigned char* p, std::size_t n) {
  static const std::vector<unsigned char> kFill(kMaxOut + kGuardBytes, kUntouched);
  return n == 0 || std::memcmp(p, kFill.data(), n) == 0;
}

// The buffers handed to the device lie at the end of one allocation each,
// made once per process: ASan reports an access past a buffer's end as it
// would for an allocation of the buffer's own size, and the guard bytes just
// before it are checked to be untouched. An allocation per request (with the
// page faults of a fresh 16 KiB under ASan) cost more than the request.
class Arena {
 public:
  explicit Arena(std::size_t capacity)
      : capacity_(capacity), bytes_(std::make_unique<unsigned char[]>(kGuardBytes + capacity)) {}
  // n bytes (at most the capacity) that end where the allocation ends.
  unsigned char* window(std::size_t n) {
    FUZZ_CHECK(n <= capacity_);
    return bytes_.get() + kGuardBytes + capacity_ - n;
  }

 private:
  std::size_t capacity_;
  std::unique_ptr<unsigned char[]> bytes_;
};

Arena& out_arena() {
  static Arena arena(kMaxOut);
  return arena;
}

// The output buffer handed to the device: exactly out_cap bytes (one byte
// for a negative capacity, so that a write there is caught), or null.
class OutBuffer {
 public:
  explicit OutBuffer(const IoRequest& request)
      : size_(request.out_null ? 0 : static_cast<std::size_t>(std::max(request.out_cap, 1))),
        start_(request.out_null ? nullptr : out_arena().window(size_)) {
    if (start_ != nullptr) std::memset(start_ - kGuardBytes, kUntouched, kGuardBytes + size_);
  }

  void* data() { return start_; }
  bool untouched_from(std::size_t first) const {
    if (start_ == nullptr) return true;
    first = std::min(first, size_);
    return untouched(start_ - kGuardBytes, kGuardBytes) && untouched(start_ + first, size_ - first);
  }
  const unsigned char* bytes() const { return start_; }

 private:
  std::size_t size_;
  unsigned char* start_;
};

// The input the device reads: exactly the request's bytes, at the end of an
// allocation (reading past them is an ASan report).
const void* input_for(const IoRequest& request) {
  constexpr std::size_t kMaxIn = 0x7FF;  // read_request's longest input
  static Arena arena(kMaxIn);
  if (request.in_null) return nullptr;
  unsigned char* start = arena.window(request.in.size());
  std::memcpy(start, request.in.data(), request.in.size());
  return start;
}

// Reads an 801 text back and compares it with the device's view, in place:
// building a JSON value of the text costs as much as the request itself.
// The text must be one JSON value (then at most white space): null, or an
// object of scalar members, read as jsoncpp reads them (an integer as a
// 64-bit integer, anything else with a point or an exponent as a double,
// strings with their escapes); each member a member of the view with the
// same type and value, each once, and the view without others. A string
// longer than its buffer fails (the view's keys and texts are short).
class ViewText {
 public:
  ViewText(std::string_view text, const Json::Value& view) : text_(text), view_(view) {}

  bool reads_as_view() {
    skip_space();
    if (literal("null")) return view_.isNull() && at_end();
    if (!view_.isObject() || !consume('{')) return false;
    std::size_t members = 0;
    skip_space();
    if (!consume('}')) {
      do {
        skip_space();
        std::size_t key_length = 0;
        if (!read_string(key_, key_length)) return false;
        const Json::Value* member = view_.find(key_, key_ + key_length);
        if (member == nullptr || seen(member) || members == kMaxMembers) return false;
        seen_[members++] = member;
        skip_space();
        if (!consume(':')) return false;
        skip_space();
        if (!value_is(*member)) return false;
        skip_space();
      } while (consume(','));
      if (!consume('}')) return false;
    }
    return members == view_.size() && at_end();
  }

 private:
  static constexpr std::size_t kMaxMembers = 64;
  static constexpr std::size_t kMaxString = 256;

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool consume(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool seen(const Json::Value* member) const {
    return std::find(std::begin(seen_), std::end(seen_), member) != std::end(seen_);
  }

  bool hex4(unsigned& value) {
    if (text_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value *= 16;
      if (c >= '0' && c <= '9') {
        value += static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value += static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value += static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  // A \u escape, a surrogate pair joined as jsoncpp joins it, in UTF-8.
  bool unicode_escape(char* out, std::size_t& length) {
    unsigned code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      unsigned low = 0;
      if (!consume('\\') || !consume('u') || !hex4(low)) return false;
      code = 0x10000 + ((code & 0x3FF) << 10) + (low & 0x3FF);
    }
    char bytes[4];
    std::size_t n = 0;
    if (code <= 0x7F) {
      bytes[n++] = static_cast<char>(code);
    } else if (code <= 0x7FF) {
      bytes[n++] = static_cast<char>(0xC0 | (code >> 6));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0xFFFF) {
      bytes[n++] = static_cast<char>(0xE0 | (code >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (code >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    if (length + n > kMaxString) return false;
    std::memcpy(out + length, bytes, n);
    length += n;
    return true;
  }
  bool read_string(char* out, std::size_t& length) {
    if (!consume('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= text_.size()) return false;
        switch (text_[pos_++]) {
          case '"':
            c = '"';
            break;
          case '\\':
            c = '\\';
            break;
          case '/':
            c = '/';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case 'u':
            if (!unicode_escape(out, length)) return false;
            continue;
          default:
            return false;
        }
      }
      if (length == kMaxString) return false;
      out[length++] = c;
    }
    return false;
  }

  bool value_is(const Json::Value& member) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '"') {
      std::size_t length = 0;
      const char* begin = nullptr;
      const char* end = nullptr;
      return read_string(value_, length) && member.isString() && member.getString(&begin, &end) &&
             std::string_view(begin, static_cast<std::size_t>(end - begin)) == std::string_view(value_, length);
    }
    if (literal("true")) return member.type() == Json::booleanValue && member.asBool();
    if (literal("false")) return member.type() == Json::booleanValue && !member.asBool();
    if (literal("null")) return member.isNull();
    if (c != '-' && !(c >= '0' && c <= '9')) return false;
    return number_is(member);
  }
  // As jsoncpp reads a number: an integer within 64 bits as such (signed
  // where it fits), anything else as a double.
  bool number_is(const Json::Value& member) {
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    consume('-');
    if (!digits()) return false;
    bool integer = true;
    if (consume('.')) {
      integer = false;
      if (!digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      integer = false;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integer) {
      int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        return member.type() == Json::intValue && member.asInt64() == value;
      }
      uint64_t unsigned_value = 0;
      if (std::from_chars(first, last, unsigned_value).ec == std::errc()) {
        return member.type() == Json::uintValue && member.asUInt64() == unsigned_value;
      }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && member.type() == Json::realValue && member.asDouble() == value;
  }

  std::string_view text_;
  const Json::Value& view_;
  std::size_t pos_ = 0;
  const Json::Value* seen_[kMaxMembers] = {};
  char key_[kMaxString];
  char value_[kMaxString];
};

// What Json::Reader (default features, comments collected) makes of a text;
// past its nesting limit it throws, which counts as not accepted.
bool jsoncpp_accepts(const std::string& text) {
  static Json::Reader reader;  // one for the run: building one costs more than a short text
  Json::Value value;
  try {
    return reader.parse(text, value, true);
  } catch (const Json::Exception&) {
    return false;
  }
}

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
  const void* in = input_for(request);
  // A signal request's text is checked (310 always, 320 outside mode 1) when
  // the buffer holds it.
  const bool text_checked =
      (request.code == CMD_SIGNAL_310 || (request.code == CMD_SIGNAL_320 && bench.device.b_mode_ != 1)) &&
      request.in_len >= 0 && (in != nullptr || request.in_len == 0);
  const int result = no_exception("DeviceIoControl", [&] {
    return bench.device.DeviceIoControl(request.code, in, request.in_len, out.data(), request.out_cap, out_len);
  });
  // Its verdict is jsoncpp's own in the "C" locale, which this process runs in.
  if (text_checked) {
    const std::string text(static_cast<const char*>(in), in == nullptr ? 0 : static_cast<std::size_t>(request.in_len));
    FUZZ_CHECK((result == -1) == !jsoncpp_accepts(text));
  }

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

const Json::Value& checked_view_text(FuzzBench& bench) {
  IoRequest request;
  request.code = CMD_GET_JSON_TEXT;
  request.in_null = true;
  request.out_cap = static_cast<int>(kMaxOut);
  OutBuffer out(request);
  int out_len = kOutLenUnset;
  const int result = no_exception("DeviceIoControl", [&] {
    return bench.device.DeviceIoControl(request.code, nullptr, 0, out.data(), request.out_cap, out_len);
  });
  FUZZ_CHECK(result == 0 && out_len > 0 && out_len <= request.out_cap);
  FUZZ_CHECK(out.untouched_from(static_cast<std::size_t>(out_len)));

  const std::string_view text(reinterpret_cast<const char*>(out.bytes()), static_cast<std::size_t>(out_len));
  FUZZ_CHECK(ViewText(text, bench.device.json_).reads_as_view());
  check_view(bench.device.json_);
  check_state(bench);
  return bench.device.json_;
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

const Json::Value& mode_settings(int mode) {
  // Built once per mode: the settings are only read.
  static const auto build = [](int m) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = m;
    settings["slave"] = 3;
    Json::Value& signal = settings["thresholdSetting"]["Ua"];
    signal["SignalName"] = "A相电压";
    signal["NMAlarmID"] = "1001";
    signal["ID"] = 1;
    signal["SignalNumber"] = "1";
    settings["thresholdSetting"]["skipped"] = 5;
    return settings;
  };
  static const Json::Value kSettings[] = {build(0), build(1), build(2), build(3)};
  return kSettings[mode & 3];
}

void check_view(const Json::Value& view) {
  FUZZ_CHECK(view.isNull() || (view.isObject() && view.size() == 55));
}
