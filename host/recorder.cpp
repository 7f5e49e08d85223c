/*
 * Records every effect a device reports and every Modbus request it makes, each under the one
 * mutex, so a test can inspect them later and answer requests by hand. attach makes the recorder
 * both observer and transport of a device. submit keeps each request, and reply answers the latest
 * one through standin::answer. Each hook appends its name to calls and any data to the matching
 * list; clear empties all seven lists but keeps batch_result and io_control_result.
 */
#include "host/recorder.h"

#include <algorithm>

void HostRecorder::attach(const SPModbus& device) {
  standin::set_observer(device, this);
  standin::set_transport(device, this);
}

int HostRecorder::reply(SPModbus& device, const std::vector<uint16_t>& words) {
  ModbusRequest request;
  {
    // The lock covers only the copy of the request: answer hands the frame to the device, which
    // may make a new request through submit, and submit locks this same mutex.
    std::lock_guard<std::mutex> lock(mutex);
    if (requests.empty()) {
      // With nothing recorded, a default request (a holding-register read from 0) for as many
      // registers as words are given, so the reply carries them all.
      request.count = static_cast<int>(words.size());
    } else {
      // A copy of the latest request, so the lock can be released before answering.
      request = requests.back();
    }
  }
  return standin::answer(device, request, words);
}

void HostRecorder::on_send_sp(int data_id, const unsigned char* bytes, unsigned int len, bool flag) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("SendSP");
  // The bytes are copied out of the caller's buffer, so the record stays valid after the call
  // returns.
  sent.push_back({data_id, std::vector<unsigned char>(bytes, bytes + len), flag});
}

void HostRecorder::on_save_history(const unsigned char* bytes, unsigned int len) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("SaveDeviceHistory");
  history.emplace_back(bytes, bytes + len);
}

bool HostRecorder::on_batch_check(const std::vector<rule_value>& rules) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("DoBatchCheckThreshold");
  batch_sizes.push_back(rules.size());
  // The answer is whatever the test set in batch_result beforehand.
  return batch_result;
}

void HostRecorder::on_reset() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("Reset");
}

void HostRecorder::on_open_port() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("OpenPort");
}

void HostRecorder::on_refresh_status() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("RefreshStatus");
}

void HostRecorder::on_init_setting(const Json::Value& value) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("InitSetting");
  settings.push_back(value);
}

int HostRecorder::on_device_io_control(int code, const void* in, int in_len, void* out, int out_cap, int& /*out_len*/) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("DeviceIoControl");
  // Only the pointers are kept, not what they point at; out_len is never written here.
  io_controls.push_back({code, in, in_len, out, out_cap});
  return io_control_result;
}

void HostRecorder::submit(const ModbusRequest& request) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back("request");
  requests.push_back(request);
}

std::size_t HostRecorder::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex);
  // Counts exact matches in calls: after two Reset and one SendSP, count("Reset") is 2.
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

void HostRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
  sent.clear();
  history.clear();
  batch_sizes.clear();
  settings.clear();
  io_controls.clear();
  requests.clear();
}
