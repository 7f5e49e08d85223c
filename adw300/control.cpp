#include "adw300/acrel_adw300.h"

int AcrelADW300::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) {
  return SMDVDevice::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
}
