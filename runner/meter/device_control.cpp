/*
 * Wraps the control requests made of a device: fetching the JSON view with a buffer that grows
 * when the device asks for more, starting a register write from its encoded words, and reading
 * back the result of the last write.
 */
#include "runner/meter/device_control.h"

#include <cstring>
#include <vector>

#include "adw300/control_codes.h"

namespace runner {

namespace {

// The view can be rebuilt between two requests, so its length can change:
// retry a few times, then give up.
constexpr int kViewAttempts = 4;

void put_word(std::vector<unsigned char>& in, uint16_t word) {
  // Native byte order, as the host passes words to the device.
  unsigned char bytes[sizeof word];
  std::memcpy(bytes, &word, sizeof word);
  in.insert(in.end(), bytes, bytes + sizeof word);
}

}  // namespace

std::string fetch_view(VDeviceInterface& device, std::size_t capacity) {
  std::vector<char> buffer(capacity);
  for (int attempt = 0; attempt < kViewAttempts; ++attempt) {
    int out_len = 0;
    const int result =
        device.DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()), out_len);
    // Success needs a result of 0 and a length that fits the buffer; trailing CR and LF characters
    // are stripped.
    if (result == 0 && out_len >= 0 && static_cast<std::size_t>(out_len) <= buffer.size()) {
      std::string text(buffer.data(), static_cast<std::size_t>(out_len));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      return text;
    }
    // Only a result of -1 with a length beyond the buffer is retried, after resizing to that
    // length: a 4096-byte buffer and a reported 5000 retry with 5000 bytes. Any other failure, or
    // the fourth attempt, gives empty text.
    if (result != -1 || out_len <= 0 || static_cast<std::size_t>(out_len) <= buffer.size()) break;
    buffer.resize(static_cast<std::size_t>(out_len));
  }
  return {};
}

bool start_write(VDeviceInterface& device, const WriteRequest& write) {
  std::vector<unsigned char> in;
  // The first register goes ahead of the values, each as two bytes, so register 14 with one value
  // makes four bytes.
  put_word(in, static_cast<uint16_t>(write.first_register));
  for (uint16_t value : write.values) put_word(in, value);
  const int code = write.multiple() ? CMD_WRITE_REGISTERS : CMD_WRITE_REGISTER;
  int out_len = 0;
  return device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()), nullptr, 0, out_len) == 0;
}

int32_t last_write_result(VDeviceInterface& device) {
  int32_t result = kWriteNone;
  int out_len = 0;
  device.DeviceIoControl(kWriteResultReport, nullptr, 0, &result, sizeof result, out_len);
  // A reply of any length other than four bytes counts as no answer.
  return out_len == static_cast<int>(sizeof result) ? result : kWriteNone;
}

}  // namespace runner
