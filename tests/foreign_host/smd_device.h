// Foreign layout of the device bases (see smd_types.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "smd_types.h"

// Root of the device hierarchy. The plug-in reaches it only through virtual calls, so the order of
// these virtual declarations must match the host's, while the data members may sit anywhere.
class VDeviceInterface {
 public:
  VDeviceInterface();
  // Until a subclass overrides it, asking for any value throws std::out_of_range, so callers must
  // expect the exception.
  virtual double Get_Value(unsigned int, const std::string&) const { throw std::out_of_range("数据未就绪"); }
  // Hands the string's bytes and length to the pointer overload, so a device implements only that
  // one; an empty string arrives as length 0.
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
  bool use_controller_db_;
  short status_;
  std::string device_type_;
  std::string device_name_;
  unsigned int data_id_;
  boost::posix_time::ptime last_update_;

 private:
  long long serial_;
  std::mutex state_mutex_;
};

// Virtual device with optional children and a parent pointer; Init ties it to a controller that it
// holds only weakly.
class SMDVDevice : public VDeviceInterface {
 public:
  SMDVDevice();
  virtual ~SMDVDevice();
  virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len);
  virtual void Reset();
  virtual int InitV(SMDVDevice* parent, unsigned int id, const Json::Value& settings);
  virtual int Init(std::weak_ptr<SMDController> controller, unsigned int id, const Json::Value& settings);
  virtual int InitSetting(const Json::Value& settings);
  virtual bool IsSupportDevice(const std::string& type) const;
  // Default for a device without children: an empty pointer for any id and an empty list, which
  // callers must check before use.
  virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int) { return std::shared_ptr<SMDVDevice>(); }
  virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() {
    return std::vector<std::shared_ptr<SMDVDevice>>();
  }
  virtual int SendSP(int data_id, const unsigned char* bytes, unsigned int len, bool flag);
  virtual int SendDelayData(int delay);
  virtual int SendDoData(int channel, char value);
  virtual int ReadDi(int channel);
  virtual int ReadAi(int channel);
  virtual double Get_SP_Value(unsigned int index, const std::string& name);

  int SaveDeviceHistory(const unsigned char* bytes, unsigned int len);
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

 protected:
  std::map<std::string, float> value_map_;
  int step_;
  std::vector<rule_value> rule_values_;
  std::map<std::string, int> level_map_;
  bool alarm_flag_;
  // Weak, so each use needs a lock() that may come back empty once the controller is gone.
  std::weak_ptr<SMDController> controller_;
  bool data_ready_;

 private:
  std::vector<std::shared_ptr<SMDVDevice>> children_;
  SMDVDevice* parent_;
};

// Device behind a port: subclasses supply process() to read each received frame, and use the
// protected port and timeout.
class SMDSPDevice : public SMDVDevice {
 public:
  SMDSPDevice();
  virtual ~SMDSPDevice();
  virtual void Reset();
  virtual int Init(std::weak_ptr<SMDController> controller, unsigned int id, const Json::Value& settings);
  virtual int RefreshStatus();
  // Left pure, so SMDSPDevice cannot be created itself; each protocol class gives its own.
  virtual int process(unsigned char* frame, unsigned int len) = 0;
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* bytes, unsigned int len);
  virtual int SendParityData(const unsigned char* bytes, unsigned int len, EnumParity parity);
  virtual int OpenPort();
  virtual void ClosePort();

 protected:
  unsigned char preset_flag_;
  SMDPort* port_;
  unsigned int timeout_ms_;
  int preset_number_;

 private:
  unsigned char tx_buffer_[512];
  bool processing_;
};
