// Control requests: the dispatch and its diagnostic line, signal requests,
// the view as text, the write-result report, and what is refused before any
// effect. Register writes and their echo: register_write_test.cpp; the view's
// address (803): contract/json_pointer_test.cpp.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/writer.h>

#include "adw300/control_codes.h"
#include "tests/support/control_fixture.h"

namespace {

using ControlTest = ControlRequestTest;

// Every code prints exactly "AcrelADW300::DeviceIoControl <code>" and a newline, including the two
// refused calls and the unlisted codes 0 and -5, so the line is written whatever the call goes on
// to do.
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
  // A fresh capture for each call means each captured text must hold exactly one line.
  for (const auto& c : calls) {
    SCOPED_TRACE(c.code);
    StdoutCapture capture;
    call(c.code, c.in, c.in_len);
    EXPECT_EQ(capture.text(), "AcrelADW300::DeviceIoControl " + std::to_string(c.code) + "\n");
  }
}

// Each case must return -1 and leave step_, write_result_, write_expect_, the host's call list,
// the output buffer and out_len exactly as they were set before it.
TEST_F(ControlTest, MalformedRequestsAreRefusedBeforeAnyEffect) {
  const UnalignedWords words({0x0100, 1, 2, 3});
  const std::string json = R"({"signal_id": 1})";
  // Lengths are bytes: 206 needs a 4-byte request, 210 a 2-byte address plus whole 2-byte values.
  // So 3 bytes is an address and half a value, 2 bytes is the address alone, and the last 210 case
  // carries one value more than kMaxWriteRegisters allows.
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
      // Marker values set before each case, so that any write to these members by a refused
      // request shows up as a changed value.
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

// A signal request first sets step_ to its code, clears the write result and opens the port. Only
// text that parses then goes to the host's own handling, with the caller's pointers and lengths
// passed through unchanged.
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
    // For example, "310 reads only in_len bytes" drops the closing brace of {"signal_id": 12}. The
    // parse then sees unfinished text and the request returns -1, even though the buffer holds
    // valid JSON.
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
    // Unlike the malformed requests above, these effects happen even when the text is then
    // refused.
    EXPECT_EQ(device.step_, c.code);
    EXPECT_EQ(device.write_result_, kWriteNone);
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls[0], "OpenPort");
    // Refused text stops after OpenPort: no base DeviceIoControl, and out_len keeps its marker.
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
    // Signal requests never write the output buffer themselves, and the write result they cleared
    // reads back as kWriteNone.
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
  // In mode 1, 320 forwards the null pointer and zero length as given, without parsing them.
  EXPECT_EQ(call(CMD_SIGNAL_320, nullptr, 0), kHostResult);
  ASSERT_EQ(host.io_controls.size(), 1u);
  EXPECT_EQ(host.io_controls[0].in, nullptr);
  EXPECT_EQ(host.io_controls[0].in_len, 0);
}

// Code 205 is not a code the device handles itself, so it reaches the host. Before that, the
// device writes the current write result as 4 bytes and sets out_len to 4, but only when the
// buffer is non-null and holds at least 4 bytes. Otherwise it sets out_len to 0 and leaves the
// buffer alone. For example, capacity 8 gives out_len 4 and leaves byte 4 untouched.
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
  // Setting a round time lets the fetch build a view, so the text is not "null".
  device.last_update_ = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5));
  device.data_.pt_ratio = 3;
  std::vector<unsigned char> big(8192, kUntouched);
  ASSERT_EQ(call(CMD_GET_JSON_TEXT, nullptr, 0, big.data(), static_cast<int>(big.size())), 0);
  // The expected text is built with the same writer, so its length fixes the exact capacity used
  // in the cases below.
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
    // out_len reports the full length even when the copy is refused, so a caller learns the
    // capacity it needs.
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
  // Before any round, json_ is null, and the writer renders it as the 5 bytes "null\n".
  ASSERT_EQ(call(CMD_GET_JSON_TEXT, nullptr, 0), 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + out_len), "null\n");
}

}  // namespace
