// Keeps the record a device stored as history in its last round, and passes
// everything on to the next observer.
#pragma once

#include <cstring>
#include <optional>

#include "host/standin.h"
#include "runner/meter/meter_values.h"

namespace runner {

class RecordTap : public HostObserver {
 public:
  explicit RecordTap(HostObserver* next) : next_(next) {}

  // The record stored since the last take, if any.
  std::optional<RecordBytes> take() {
    std::optional<RecordBytes> record;
    record.swap(last_);
    return record;
  }

  void on_save_history(const unsigned char* bytes, unsigned int len) override {
    if (len == sizeof(RecordBytes)) {
      last_.emplace();
      std::memcpy(last_->data(), bytes, len);
    }
    if (next_) next_->on_save_history(bytes, len);
  }
  void on_send_sp(int data_id, const unsigned char* bytes, unsigned int len, bool flag) override {
    if (next_) next_->on_send_sp(data_id, bytes, len, flag);
  }
  bool on_batch_check(const std::vector<rule_value>& rules) override {
    return next_ ? next_->on_batch_check(rules) : false;
  }
  void on_reset() override {
    if (next_) next_->on_reset();
  }
  void on_open_port() override {
    if (next_) next_->on_open_port();
  }
  void on_refresh_status() override {
    if (next_) next_->on_refresh_status();
  }
  void on_init_setting(const Json::Value& settings) override {
    if (next_) next_->on_init_setting(settings);
  }
  int on_device_io_control(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override {
    return next_ ? next_->on_device_io_control(code, in, in_len, out, out_cap, out_len) : 0;
  }

 private:
  HostObserver* next_;
  std::optional<RecordBytes> last_;
};

}  // namespace runner
