#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <json/writer.h>

#include "adw300/acrel_adw300.h"
#include "adw300/control_codes.h"
#include "adw300/request_json.h"
#include "device/diagnostic_line.h"

namespace {

// The write-result report is one native int32.
constexpr int kWriteResultBytes = sizeof(int32_t);
// The view's address as the host sees it: 4 bytes on the 32-bit controller.
constexpr int kAddressBytes = sizeof(void*);

// A missing output buffer holds nothing, whatever capacity comes with it.
int usable_capacity(const void* out, int out_cap) {
  return out == nullptr || out_cap < 0 ? 0 : out_cap;
}

}  // namespace

int AcrelADW300::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) {
  diagnostic_line("AcrelADW300::DeviceIoControl ", code);
  switch (code) {
    case CMD_WRITE_REGISTER:
      return start_write_register(in, in_len);
    case CMD_WRITE_REGISTERS:
      return start_write_registers(in, in_len);
    case CMD_SIGNAL_310:
    case CMD_SIGNAL_320:
      return signal_request(code, in, in_len, out, out_cap, out_len);
    case CMD_GET_JSON_TEXT:
      return get_json_text(out, out_cap, out_len);
    case CMD_GET_JSON_POINTER:
      return get_json_pointer(out, out_cap, out_len);
    default:
      return report_write_result(code, in, in_len, out, out_cap, out_len);
  }
}

int AcrelADW300::signal_request(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) {
  if (in_len < 0 || (in == nullptr && in_len > 0)) return -1;
  step_ = code;
  write_result_ = kWriteNone;
  SMDSPDevice::OpenPort();
  // In reporting mode 1 a 320 request goes to the host unchecked.
  if (code == CMD_SIGNAL_310 || b_mode_ != 1) {
    const std::string_view text = in_len > 0
                                      ? std::string_view(static_cast<const char*>(in), static_cast<std::size_t>(in_len))
                                      : std::string_view();
    if (!is_well_formed_json(text)) return -1;
  }
  // The host reads the request itself, from the caller's own buffer.
  return SMDVDevice::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
}

int AcrelADW300::get_json_text(void* out, int out_cap, int& out_len) {
  GenJsonData();
  std::string text;
  {
    // Taken only after GenJsonData has released it: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(json_mutex_);
    text = Json::FastWriter().write(json_);
  }
  // The caller learns the length it needs either way; no NUL is added.
  out_len = static_cast<int>(text.size());
  if (text.size() > static_cast<std::size_t>(usable_capacity(out, out_cap))) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

int AcrelADW300::get_json_pointer(void* out, int out_cap, int& out_len) {
  GenJsonData();
  out_len = kAddressBytes;
  if (usable_capacity(out, out_cap) < kAddressBytes) return -1;
  // The view lives as long as the device and is refreshed in place. Its
  // power and energy members are exact 64-bit products: with large ratios
  // one passes the 32-bit range, and asInt() on it throws, so a host reads
  // integers with asLargestInt() or asDouble(). A copy of the view owns its
  // keys and may outlive the device and the plug-in.
  const Json::Value* view = &json_;
  std::memcpy(out, &view, sizeof view);  // NOLINT(bugprone-sizeof-expression): the address is the answer
  return 0;
}

int AcrelADW300::report_write_result(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) {
  if (usable_capacity(out, out_cap) >= kWriteResultBytes) {
    const int32_t result = write_result_;
    std::memcpy(out, &result, sizeof result);
    out_len = kWriteResultBytes;
  } else {
    out_len = 0;
  }
  // The host may overwrite both with its own answer.
  return SMDVDevice::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
}
