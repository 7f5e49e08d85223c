// Control requests: register writes and their echo, signal requests, the JSON
// fetches, the write-result report, and what is refused before any effect.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "adw300/control_codes.h"
#include "tests/support/meter_fixture.h"

namespace {

constexpr unsigned char kUntouched = 0xAA;
constexpr int kUnsetLen = -77;
constexpr int kHostResult = 42;  // what the base DeviceIoControl answers

// Records, besides the arguments, what the base operation found in out_len
// and in the first bytes of out when it was called.
class BaseRecorder : public HostRecorder {
 public:
  int on_device_io_control(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override {
    seen_out_len.push_back(out_len);
    seen_out.emplace_back();
    if (out != nullptr && out_cap > 0) {
      const auto* bytes = static_cast<const unsigned char*>(out);
      seen_out.back().assign(bytes, bytes + out_cap);
    }
    return HostRecorder::on_device_io_control(code, in, in_len, out, out_cap, out_len);
  }
  std::vector<int> seen_out_len;
  std::vector<std::vector<unsigned char>> seen_out;
};

// Little-endian words at an odd address, as a caller's buffer may hold them.
class UnalignedWords {
 public:
  explicit UnalignedWords(const std::vector<uint16_t>& words, std::size_t extra_bytes = 0)
      : bytes_(1 + words.size() * 2 + extra_bytes, 0xEE) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      bytes_[1 + 2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
      bytes_[2 + 2 * i] = static_cast<unsigned char>(words[i] >> 8);
    }
  }
  const void* data() const { return bytes_.data() + 1; }

 private:
  std::vector<unsigned char> bytes_;
};

int32_t int32_at(const std::vector<unsigned char>& bytes) {
  int32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    host.attach(device);
    host.io_control_result = kHostResult;
  }

  int call(int code, const void* in, int in_len, void* out, int out_cap) {
    return device.DeviceIoControl(code, in, in_len, out, out_cap, out_len);
  }
  int call(int code, const void* in, int in_len) { return call(code, in, in_len, out.data(), out_cap()); }
  int call(int code, const std::string& text) {
    return call(code, text.data(), static_cast<int>(text.size()), out.data(), out_cap());
  }

  // The write-result report, read through an unused code.
  int32_t reported_write_result() {
    std::vector<unsigned char> buffer(4, kUntouched);
    int len = kUnsetLen;
    device.DeviceIoControl(999, nullptr, 0, buffer.data(), 4, len);
    EXPECT_EQ(len, 4);
    return int32_at(buffer);
  }

  bool out_untouched() const {
    for (unsigned char b : out)
      if (b != kUntouched) return false;
    return true;
  }
  int out_cap() const { return static_cast<int>(out.size()); }

  TestableADW300 device;
  BaseRecorder host;
  StdoutCapture stdout_capture;  // keeps the diagnostic lines out of the test log
  std::vector<unsigned char> out = std::vector<unsigned char>(16, kUntouched);
  int out_len = kUnsetLen;
};

TEST_F(ControlTest, EveryCallWritesItsDiagnosticLine) {
  const std::string bad_json = "{";
  const UnalignedWords write({1, 2});
  const struct {
    int code;
    const void* in;
    int in_len;
  } calls[] = {
      {CMD_WRITE_REGISTER, write.data(), 4},
      {CMD_WRITE_REGISTER, nullptr, 4},  // refused
      {CMD_WRITE_REGISTERS, write.data(), 4},
      {CMD_SIGNAL_310, bad_json.data(), 1},
      {CMD_SIGNAL_320, nullptr, -1},  // refused
      {CMD_GET_JSON_TEXT, nullptr, 0},
      {CMD_GET_JSON_POINTER, nullptr, 0},
      {0, nullptr, 0},
      {-5, nullptr, 0},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.code);
    StdoutCapture capture;
    call(c.code, c.in, c.in_len);
    EXPECT_EQ(capture.text(), "AcrelADW300::DeviceIoControl " + std::to_string(c.code) + "\n");
  }
}

TEST_F(ControlTest, SingleWriteAndItsEcho) {
  const struct {
    uint16_t echo;
    int32_t result;
  } cases[] = {{300, kWriteMatched}, {301, kWriteMismatched}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.echo);
    host.clear();
    device.step_ = 15;
    device.write_result_ = kWriteMismatched;
    // Words past the first two are ignored.
    const UnalignedWords in({0x0102, 300, 0xBEEF, 0xBEEF});

    ASSERT_EQ(call(CMD_WRITE_REGISTER, in.data(), 8), 0);
    EXPECT_EQ(device.step_, CMD_WRITE_REGISTER);
    EXPECT_EQ(device.write_result_, kWriteNone);
    EXPECT_EQ(device.write_expect_, 300);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"OpenPort", "request"}));
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].function, ModbusRequest::kWriteSingle);
    EXPECT_EQ(host.requests[0].start, 0x0102);
    EXPECT_EQ(host.requests[0].values, (std::vector<uint16_t>{300}));
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(out_len, kUnsetLen);
    EXPECT_EQ(reported_write_result(), kWriteNone);  // the echo is pending

    EXPECT_EQ(host.reply(device, {c.echo}), 0);
    EXPECT_EQ(reported_write_result(), c.result);
  }
}

TEST_F(ControlTest, MultipleWriteCountsWholeWordsAfterTheAddress) {
  const struct {
    int in_len;
    int count;
  } cases[] = {{4, 1}, {5, 1}, {6, 2}, {2 + 2 * kMaxWriteRegisters, kMaxWriteRegisters}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_len);
    host.clear();
    std::vector<uint16_t> words = {0x0200};
    for (int i = 0; i < kMaxWriteRegisters; ++i) words.push_back(static_cast<uint16_t>(1000 + i));
    const UnalignedWords in(words);

    ASSERT_EQ(call(CMD_WRITE_REGISTERS, in.data(), c.in_len), 0);
    EXPECT_EQ(device.step_, CMD_WRITE_REGISTERS);
    EXPECT_EQ(device.write_result_, kWriteNone);
    EXPECT_EQ(device.write_expect_, c.count);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"OpenPort", "request"}));
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].function, ModbusRequest::kWriteMultiple);
    EXPECT_EQ(host.requests[0].start, 0x0200);
    EXPECT_EQ(host.requests[0].count, c.count);
    EXPECT_EQ(host.requests[0].values, std::vector<uint16_t>(words.begin() + 1, words.begin() + 1 + c.count));
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(out_len, kUnsetLen);
  }
}

TEST_F(ControlTest, MultipleWriteEcho) {
  const struct {
    uint16_t function;
    uint16_t count;
    int32_t result;
  } cases[] = {{16, 2, kWriteMatched}, {17, 2, kWriteMismatched}, {16, 3, kWriteMismatched}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << "," << c.count);
    const UnalignedWords in({0x0200, 7, 8});
    ASSERT_EQ(call(CMD_WRITE_REGISTERS, in.data(), 6), 0);
    // Word 0 is the function of the echo: set as decoded, since a master
    // decodes no 16 echo to anything but 16.
    EXPECT_EQ(device.deliver({c.function, c.count}), 0);
    EXPECT_EQ(reported_write_result(), c.result);
  }
}

TEST_F(ControlTest, MalformedRequestsAreRefusedBeforeAnyEffect) {
  const UnalignedWords words({0x0100, 1, 2, 3});
  const std::string json = R"({"signal_id": 1})";
  const struct {
    const char* what;
    int code;
    const void* in;
    int in_len;
  } cases[] = {
      {"206 without input", CMD_WRITE_REGISTER, nullptr, 4},
      {"206 with 3 bytes", CMD_WRITE_REGISTER, words.data(), 3},
      {"206 with a negative length", CMD_WRITE_REGISTER, words.data(), -4},
      {"210 without input", CMD_WRITE_REGISTERS, nullptr, 6},
      {"210 with no value", CMD_WRITE_REGISTERS, words.data(), 3},
      {"210 with the address only", CMD_WRITE_REGISTERS, words.data(), 2},
      {"210 with a negative length", CMD_WRITE_REGISTERS, words.data(), -4},
      {"210 with 124 values", CMD_WRITE_REGISTERS, words.data(), 2 + 2 * (kMaxWriteRegisters + 1)},
      {"310 without its text", CMD_SIGNAL_310, nullptr, 5},
      {"310 with a negative length", CMD_SIGNAL_310, json.data(), -1},
      {"320 without its text", CMD_SIGNAL_320, nullptr, 5},
      {"320 with a negative length", CMD_SIGNAL_320, json.data(), -1},
  };
  for (int mode : {1, 2}) {
    device.b_mode_ = mode;  // 320 in mode 1 skips its JSON check, not this one
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", mode " << mode);
      host.clear();
      device.step_ = 21;
      device.write_result_ = kWriteMatched;
      device.write_expect_ = 5;

      EXPECT_EQ(call(c.code, c.in, c.in_len), -1);
      EXPECT_EQ(device.step_, 21);
      EXPECT_EQ(device.write_result_, kWriteMatched);
      EXPECT_EQ(device.write_expect_, 5);
      EXPECT_TRUE(host.calls.empty());  // no OpenPort, no request, no base call
      EXPECT_TRUE(out_untouched());
      EXPECT_EQ(out_len, kUnsetLen);
    }
  }
}

TEST_F(ControlTest, SignalRequestsCheckTheirTextThenGoToTheHost) {
  const std::string valid = R"({"signal_id": 12})";
  const std::string commented = "// from the console\n{\"signal_id\": \"x\" /* name */}";
  const std::string malformed = R"({"signal_id": )";
  // Past jsoncpp's nesting limit its reader throws instead of failing.
  const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
  const struct {
    const char* what;
    int code;
    int mode;
    const std::string& text;
    std::size_t dropped;  // bytes at the end that in_len leaves out
    int result;
  } cases[] = {
      {"310 valid", CMD_SIGNAL_310, 1, valid, 0, kHostResult},
      {"310 with comments", CMD_SIGNAL_310, 2, commented, 0, kHostResult},
      {"310 malformed", CMD_SIGNAL_310, 1, malformed, 0, -1},
      {"310 malformed in mode 2", CMD_SIGNAL_310, 2, malformed, 0, -1},
      {"310 reads only in_len bytes", CMD_SIGNAL_310, 1, valid, 1, -1},
      {"320 valid in mode 3", CMD_SIGNAL_320, 3, valid, 0, kHostResult},
      {"320 malformed in mode 1 is not checked", CMD_SIGNAL_320, 1, malformed, 0, kHostResult},
      {"320 malformed in mode 2", CMD_SIGNAL_320, 2, malformed, 0, -1},
      {"310 nested too deep", CMD_SIGNAL_310, 1, too_deep, 0, -1},
      {"320 nested too deep in mode 2", CMD_SIGNAL_320, 2, too_deep, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.clear();
    device.b_mode_ = c.mode;
    device.write_result_ = kWriteMatched;
    const char* in = c.text.data();
    const int in_len = static_cast<int>(c.text.size() - c.dropped);

    EXPECT_EQ(call(c.code, in, in_len), c.result);
    EXPECT_EQ(device.step_, c.code);
    EXPECT_EQ(device.write_result_, kWriteNone);
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls[0], "OpenPort");
    if (c.result == -1) {
      EXPECT_EQ(host.count("DeviceIoControl"), 0u);
      EXPECT_EQ(out_len, kUnsetLen);
    } else {
      ASSERT_EQ(host.io_controls.size(), 1u);
      const HostRecorder::IoControl& base = host.io_controls[0];
      EXPECT_EQ(base.code, c.code);
      EXPECT_EQ(base.in, in);  // the caller's own buffer, not a copy
      EXPECT_EQ(base.in_len, in_len);
      EXPECT_EQ(base.out, out.data());
      EXPECT_EQ(base.out_cap, out_cap());
    }
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(reported_write_result(), kWriteNone);
  }
}

TEST_F(ControlTest, EmptySignalText) {
  // An empty text is not JSON: 310 refuses it after its first effects, 320 in
  // mode 1 passes it on unread.
  EXPECT_EQ(call(CMD_SIGNAL_310, nullptr, 0), -1);
  EXPECT_EQ(device.step_, CMD_SIGNAL_310);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"OpenPort"}));

  host.clear();
  device.b_mode_ = 1;
  EXPECT_EQ(call(CMD_SIGNAL_320, nullptr, 0), kHostResult);
  ASSERT_EQ(host.io_controls.size(), 1u);
  EXPECT_EQ(host.io_controls[0].in, nullptr);
  EXPECT_EQ(host.io_controls[0].in_len, 0);
}

TEST_F(ControlTest, WriteResultReportFillsFourBytesWhenThereIsRoom) {
  const struct {
    const char* what;
    bool null_out;
    int cap;
    int len;
  } cases[] = {
      {"room for 4", false, 4, 4}, {"room for 8", false, 8, 4},         {"room for 3", false, 3, 0},
      {"no room", false, 0, 0},    {"negative capacity", false, -1, 0}, {"no buffer", true, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.clear();
    host.seen_out_len.clear();
    host.seen_out.clear();
    std::fill(out.begin(), out.end(), kUntouched);
    out_len = kUnsetLen;
    void* buffer = c.null_out ? nullptr : out.data();
    const UnalignedWords in({1, 2});

    EXPECT_EQ(call(205, in.data(), 4, buffer, c.cap), kHostResult);
    ASSERT_EQ(host.io_controls.size(), 1u);
    const HostRecorder::IoControl& base = host.io_controls[0];
    EXPECT_EQ(base.code, 205);
    EXPECT_EQ(base.in, in.data());
    EXPECT_EQ(base.in_len, 4);
    EXPECT_EQ(base.out, buffer);
    EXPECT_EQ(base.out_cap, c.cap);
    // The report is in place before the host's own handling runs.
    EXPECT_EQ(host.seen_out_len[0], c.len);
    EXPECT_EQ(out_len, c.len);
    if (c.len == 4) {
      EXPECT_EQ(int32_at(out), kWriteNone);  // no write yet
      EXPECT_EQ(out[4], kUntouched);
    } else {
      EXPECT_TRUE(out_untouched());
    }
  }
}

TEST_F(ControlTest, JsonTextFitsExactlyOrNotAtAll) {
  device.last_update_ = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5));
  device.data_.pt_ratio = 3;
  std::vector<unsigned char> big(8192, kUntouched);
  ASSERT_EQ(call(CMD_GET_JSON_TEXT, nullptr, 0, big.data(), static_cast<int>(big.size())), 0);
  const std::string text = Json::FastWriter().write(device.json_);
  ASSERT_EQ(out_len, static_cast<int>(text.size()));
  EXPECT_EQ(text.back(), '\n');
  // The writer's defaults escape the Chinese keys as \uXXXX.
  EXPECT_NE(text.find(R"("\u7535\u538b\u53d8\u6bd4":3.0)"), std::string::npos) << text;

  const int length = out_len;
  const struct {
    const char* what;
    bool null_out;
    int cap;
    int result;
  } cases[] = {
      {"exact length", false, length, 0},
      {"one byte short", false, length - 1, -1},
      {"negative capacity", false, -1, -1},
      {"no buffer", true, length + 10, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(big.begin(), big.end(), kUntouched);
    out_len = kUnsetLen;
    EXPECT_EQ(call(CMD_GET_JSON_TEXT, nullptr, 0, c.null_out ? nullptr : big.data(), c.cap), c.result);
    EXPECT_EQ(out_len, length);
    if (c.result == 0) {
      EXPECT_EQ(std::string(big.begin(), big.begin() + length), text);
      EXPECT_EQ(big[length], kUntouched);  // no terminator
    } else {
      EXPECT_EQ(big[0], kUntouched);
    }
  }
  EXPECT_TRUE(host.calls.empty());  // never the host's handling
}

TEST_F(ControlTest, JsonTextBeforeAnyRoundIsNull) {
  ASSERT_EQ(call(CMD_GET_JSON_TEXT, nullptr, 0), 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + out_len), "null\n");
}

TEST_F(ControlTest, JsonPointerNeedsRoomForAnAddress) {
  constexpr int kAddress = sizeof(void*);
  device.last_update_ = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5));

  // Too small: refused, but the view has been refreshed all the same.
  EXPECT_EQ(call(CMD_GET_JSON_POINTER, nullptr, 0, out.data(), kAddress - 1), -1);
  EXPECT_EQ(out_len, kAddress);
  EXPECT_TRUE(out_untouched());
  EXPECT_EQ(device.json_.size(), 55u);

  out_len = kUnsetLen;
  EXPECT_EQ(call(CMD_GET_JSON_POINTER, nullptr, 0, nullptr, 64), -1);
  EXPECT_EQ(out_len, kAddress);

  EXPECT_EQ(call(CMD_GET_JSON_POINTER, nullptr, 0, out.data(), kAddress), 0);
  EXPECT_EQ(out_len, kAddress);
  const Json::Value* view = nullptr;
  std::memcpy(&view, out.data(), sizeof view);
  EXPECT_EQ(view, &device.json_);
  EXPECT_EQ(out[kAddress], kUntouched);

  // The address shows later rebuilds in place.
  device.data_.ct_ratio = 9;
  device.last_update_ += boost::posix_time::seconds(1);
  EXPECT_EQ(call(CMD_GET_JSON_POINTER, nullptr, 0, out.data(), out_cap()), 0);
  EXPECT_EQ((*view)["电流变比"], Json::Value(9.0));
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
