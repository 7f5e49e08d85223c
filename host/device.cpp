// Stand-in implementation of the host's device bases: each effect that the
// plug-in relies on is reported to the attached observer.
#include "host/device.h"

#include <utility>

#include "host/standin.h"

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

int SMDVDevice::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) {
  return observer_ ? observer_->on_device_io_control(code, in, in_len, out, out_cap, out_len) : 0;
}

void SMDVDevice::Reset() {
  if (observer_) observer_->on_reset();
}

int SMDVDevice::InitV(SMDVDevice* /*parent*/, unsigned int id, const Json::Value& /*settings*/) {
  data_id_ = id;
  return 0;
}

int SMDVDevice::Init(std::weak_ptr<SMDController> /*controller*/, unsigned int id, const Json::Value& /*settings*/) {
  data_id_ = id;
  return 0;
}

int SMDVDevice::InitSetting(const Json::Value& settings) {
  if (observer_) observer_->on_init_setting(settings);
  return 0;
}

bool SMDVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }

int SMDVDevice::SendSP(int data_id, const unsigned char* bytes, unsigned int len, bool flag) {
  if (observer_) observer_->on_send_sp(data_id, bytes, len, flag);
  return 0;
}

int SMDVDevice::SendDelayData(int /*delay*/) { return 0; }
int SMDVDevice::SendDoData(int /*channel*/, char /*value*/) { return -1; }
int SMDVDevice::ReadDi(int /*channel*/) { return -1; }
int SMDVDevice::ReadAi(int /*channel*/) { return -1; }

double SMDVDevice::Get_SP_Value(unsigned int /*index*/, const std::string& /*name*/) {
  throw std::out_of_range("数据未就绪");
}

int SMDVDevice::SaveDeviceHistory(const unsigned char* bytes, unsigned int len) {
  if (observer_) observer_->on_save_history(bytes, len);
  return 0;
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  return observer_ ? observer_->on_batch_check(rules) : false;
}

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset() {
  processing_ = false;
  SMDVDevice::Reset();
}

int SMDSPDevice::Init(std::weak_ptr<SMDController> controller, unsigned int id, const Json::Value& settings) {
  controller_ = std::move(controller);
  return SMDVDevice::Init(controller_, id, settings);
}

int SMDSPDevice::RefreshStatus() {
  processing_ = true;
  if (observer()) observer()->on_refresh_status();
  return 1;
}

bool SMDSPDevice::IsProcessing() { return processing_; }
bool SMDSPDevice::IsStalled() { return false; }
int SMDSPDevice::SendData(const unsigned char* /*bytes*/, unsigned int len) { return static_cast<int>(len); }
int SMDSPDevice::SendParityData(const unsigned char* /*bytes*/, unsigned int len, EnumParity /*parity*/) {
  return static_cast<int>(len);
}

int SMDSPDevice::OpenPort() {
  if (observer()) observer()->on_open_port();
  return 0;
}

void SMDSPDevice::ClosePort() {}
