// The host framework's device classes: the interface every device offers the
// host, the base of value devices and the base of serial-port devices.
//
// The order of the virtual declarations below is a binary contract with the
// closed host: the host calls devices through these vtable slots. Never
// reorder, insert or remove a virtual function here. The data members are
// those that devices read and write; the framework's real headers may hold
// more, in another order, so a device never depends on where a member sits.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "types.h"

class VDeviceInterface {
 public:
  VDeviceInterface();
  VDeviceInterface(const VDeviceInterface&) = delete;
  VDeviceInterface& operator=(const VDeviceInterface&) = delete;

  virtual double Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
    throw std::out_of_range("数据未就绪");
  }
  virtual bool LoadFromCache(const std::string& blob) {
    return LoadFromCache(reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size()));
  }
  virtual bool LoadFromCache(const unsigned char* bytes, int len) = 0;
  virtual unsigned int DataId() const { return data_id_; }
  virtual const std::string& DeviceType() const { return device_type_; }
  virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) = 0;
  virtual void RoundDone() = 0;
  virtual bool UseControllerDb() { return use_controller_db_; }
  virtual ~VDeviceInterface();

 protected:
  unsigned int data_id_ = 0;
  std::string device_type_;
  bool use_controller_db_ = false;
};

class SMDVDevice : public VDeviceInterface {
 public:
  SMDVDevice();
  ~SMDVDevice() override;

  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override;

  virtual void Reset();
  virtual int InitV(SMDVDevice* parent, unsigned int id, const Json::Value& settings);
  virtual int Init(std::weak_ptr<SMDController> controller, unsigned int id, const Json::Value& settings);
  virtual int InitSetting(const Json::Value& settings);
  virtual bool IsSupportDevice(const std::string& type) const;
  virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int /*index*/) { return {}; }
  virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
  virtual int SendSP(int data_id, const unsigned char* bytes, unsigned int len, bool flag);
  virtual int SendDelayData(int delay);
  virtual int SendDoData(int channel, char value);
  virtual int ReadDi(int channel);
  virtual int ReadAi(int channel);
  virtual double Get_SP_Value(unsigned int index, const std::string& name);

  int SaveDeviceHistory(const unsigned char* bytes, unsigned int len);
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

 protected:
  short status_ = 0;
  boost::posix_time::ptime last_update_;
  bool data_ready_ = false;
  std::vector<rule_value> rule_values_;
  bool alarm_flag_ = false;
  std::map<std::string, int> level_map_;
  std::map<std::string, float> value_map_;
};

class SMDSPDevice : public SMDVDevice {
 public:
  SMDSPDevice();
  ~SMDSPDevice() override;

  void Reset() override;
  int Init(std::weak_ptr<SMDController> controller, unsigned int id, const Json::Value& settings) override;

  virtual int RefreshStatus();
  virtual int process(unsigned char* frame, unsigned int len) = 0;
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* bytes, unsigned int len);
  virtual int SendParityData(const unsigned char* bytes, unsigned int len, EnumParity parity);
  virtual int OpenPort();
  virtual void ClosePort();

 protected:
  int step_ = 0;  // the step of the request in flight, as the device numbers them
  int preset_number_ = 0;
  unsigned char preset_flag_ = 0;
};
