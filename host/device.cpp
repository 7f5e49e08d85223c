// Stand-in implementation of the host's device bases: each effect that the
// plug-in relies on is reported to the observer wired to the device.
#include "host/device.h"

#include <utility>

#include "host/standin.h"
#include "host/wiring.h"

namespace {

// May return null; every caller below checks before using it.
HostObserver* observer_of(const SMDVDevice& device) {
  return standin::wiring_of(device).observer;
}

}  // namespace

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

SMDVDevice::SMDVDevice() = default;
// The device is handed to standin::forget while it is still whole.
SMDVDevice::~SMDVDevice() {
  standin::forget(*this);
}

// With no observer, returns 0 and leaves out and out_len untouched.
int SMDVDevice::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) {
  HostObserver* observer = observer_of(*this);
  return observer ? observer->on_device_io_control(code, in, in_len, out, out_cap, out_len) : 0;
}

void SMDVDevice::Reset() {
  if (HostObserver* observer = observer_of(*this)) observer->on_reset();
}

// Both init paths only record the id; the settings are ignored.
int SMDVDevice::InitV(SMDVDevice* /*parent*/, unsigned int id, const Json::Value& /*settings*/) {
  data_id_ = id;
  return 0;
}

int SMDVDevice::Init(std::weak_ptr<SMDController> /*controller*/, unsigned int id, const Json::Value& /*settings*/) {
  data_id_ = id;
  return 0;
}

// Returns 0 whether or not an observer took the settings.
int SMDVDevice::InitSetting(const Json::Value& settings) {
  if (HostObserver* observer = observer_of(*this)) observer->on_init_setting(settings);
  return 0;
}

// An exact, case-sensitive match with device_type_.
bool SMDVDevice::IsSupportDevice(const std::string& type) const {
  return type == device_type_;
}

int SMDVDevice::SendSP(int data_id, const unsigned char* bytes, unsigned int len, bool flag) {
  if (HostObserver* observer = observer_of(*this)) observer->on_send_sp(data_id, bytes, len, flag);
  return 0;
}

// Fixed results: no delay, digital output, digital input or analog input is reported to the
// observer.
int SMDVDevice::SendDelayData(int /*delay*/) {
  return 0;
}
int SMDVDevice::SendDoData(int /*channel*/, char /*value*/) {
  return -1;
}
int SMDVDevice::ReadDi(int /*channel*/) {
  return -1;
}
int SMDVDevice::ReadAi(int /*channel*/) {
  return -1;
}

// Always throws std::out_of_range, as the default Get_Value does; callers must catch it.
double SMDVDevice::Get_SP_Value(unsigned int /*index*/, const std::string& /*name*/) {
  throw std::out_of_range("数据未就绪");
}

int SMDVDevice::SaveDeviceHistory(const unsigned char* bytes, unsigned int len) {
  if (HostObserver* observer = observer_of(*this)) observer->on_save_history(bytes, len);
  return 0;
}

// Without an observer no threshold check passes.
bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  HostObserver* observer = observer_of(*this);
  return observer ? observer->on_batch_check(rules) : false;
}

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

// The flag is cleared before on_reset runs, so the observer already sees IsProcessing false.
void SMDSPDevice::Reset() {
  standin::set_processing(*this, false);
  SMDVDevice::Reset();
}

int SMDSPDevice::Init(std::weak_ptr<SMDController> controller, unsigned int id, const Json::Value& settings) {
  return SMDVDevice::Init(std::move(controller), id, settings);
}

// The flag is set before on_refresh_status runs and stays set until Reset.
int SMDSPDevice::RefreshStatus() {
  standin::set_processing(*this, true);
  if (HostObserver* observer = observer_of(*this)) observer->on_refresh_status();
  return 1;
}

bool SMDSPDevice::IsProcessing() {
  return standin::wiring_of(*this).processing;
}
bool SMDSPDevice::IsStalled() {
  return false;
}
// Reports every byte as sent without using them.
int SMDSPDevice::SendData(const unsigned char* /*bytes*/, unsigned int len) {
  return static_cast<int>(len);
}
int SMDSPDevice::SendParityData(const unsigned char* /*bytes*/, unsigned int len, EnumParity /*parity*/) {
  return static_cast<int>(len);
}

// Reports the opening to the observer; ClosePort below does nothing.
int SMDSPDevice::OpenPort() {
  if (HostObserver* observer = observer_of(*this)) observer->on_open_port();
  return 0;
}

void SMDSPDevice::ClosePort() {}
