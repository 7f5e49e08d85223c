// Stand-in host only: the seams through which our recording host, the tests
// and the host runner see what the framework was asked to do. The real host
// has its own serial line and storage; the plug-in never includes this file.
#pragma once

#include <cstdint>
#include <vector>

#include <json/value.h>

#include "host/types.h"

struct ModbusRequest {
  enum Function : uint8_t { kReadHolding = 3, kWriteSingle = 6, kWriteMultiple = 16 };
  Function function = kReadHolding;
  int start = 0;
  int count = 0;                 // registers read or written; 1 for a single write
  std::vector<uint16_t> values;  // written values, empty for reads
};

// The request side of the master: the runner sends these down a real line,
// tests answer them by hand.
class ModbusTransport {
 public:
  virtual ~ModbusTransport() = default;
  virtual void submit(const ModbusRequest& request) = 0;
};

// Everything the stand-in framework does on a device's behalf, reported as it
// happens. Defaults do nothing; DoBatchCheckThreshold and the base
// DeviceIoControl return what the observer says.
class HostObserver {
 public:
  virtual ~HostObserver() = default;
  virtual void on_send_sp(int /*data_id*/, const unsigned char* /*bytes*/, unsigned int /*len*/, bool /*flag*/) {}
  virtual void on_save_history(const unsigned char* /*bytes*/, unsigned int /*len*/) {}
  virtual bool on_batch_check(const std::vector<rule_value>& /*rules*/) { return false; }
  virtual void on_reset() {}
  virtual void on_open_port() {}
  virtual void on_refresh_status() {}
  virtual void on_init_setting(const Json::Value& /*settings*/) {}
  virtual int on_device_io_control(int /*code*/, const void* /*in*/, int /*in_len*/, void* /*out*/, int /*out_cap*/,
                                   int& /*out_len*/) {
    return 0;
  }
};
