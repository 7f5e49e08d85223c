// A recording host: observes a device and answers its Modbus requests by
// keeping them, so a test can inspect every effect and reply by hand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/sp_modbus.h"
#include "host/standin.h"

class HostRecorder : public HostObserver, public ModbusTransport {
 public:
  struct SendSP {
    int data_id;
    std::vector<unsigned char> bytes;
    bool flag;
  };
  struct IoControl {
    int code;
    const void* in;
    int in_len;
    void* out;
    int out_cap;
  };

  // Attaches to the device as both observer and transport.
  void attach(const SPModbus& device);

  // Answers the request the device made last, as the meter would, through the
  // master's own path (SPModbus::process with the reply frame). With no
  // request recorded, the answer is that of a read of as many registers.
  int reply(SPModbus& device, const std::vector<uint16_t>& words);

  void on_send_sp(int data_id, const unsigned char* bytes, unsigned int len, bool flag) override;
  void on_save_history(const unsigned char* bytes, unsigned int len) override;
  bool on_batch_check(const std::vector<rule_value>& rules) override;
  void on_reset() override;
  void on_open_port() override;
  void on_refresh_status() override;
  void on_init_setting(const Json::Value& settings) override;
  int on_device_io_control(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override;
  void submit(const ModbusRequest& request) override;

  // Every effect by name, in the order it happened ("SendSP", "Reset", ...).
  std::vector<std::string> calls;
  std::vector<SendSP> sent;
  std::vector<std::vector<unsigned char>> history;
  std::vector<std::size_t> batch_sizes;  // rule count of each batch check
  std::vector<Json::Value> settings;
  std::vector<IoControl> io_controls;
  std::vector<ModbusRequest> requests;

  bool batch_result = false;  // what DoBatchCheckThreshold answers
  int io_control_result = 0;  // what the base DeviceIoControl answers

  // Call counts by name.
  std::size_t count(const std::string& name) const;
  void clear();

  // Guards the lists when devices are driven from several threads.
  mutable std::mutex mutex;
};
