// DeviceIoControl as the host calls it: guarded output buffers, unaligned
// input words, the host's own handling recorded, and the write-result report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/recorder.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/testable_meter.h"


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

inline int32_t int32_at(const std::vector<unsigned char>& bytes) {
  int32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// A meter device and the recording host, with a guarded output buffer for
// DeviceIoControl calls.
class ControlRequestTest : public ::testing::Test {
 protected:
  static constexpr unsigned char kUntouched = 0xAA;
  static constexpr int kUnsetLen = -77;
  static constexpr int kHostResult = 42;  // what the base DeviceIoControl answers

  ControlRequestTest() {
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
  QuietStdout quiet_;  // keeps the diagnostic lines out of the test log
  std::vector<unsigned char> out = std::vector<unsigned char>(16, kUntouched);
  int out_len = kUnsetLen;
};
