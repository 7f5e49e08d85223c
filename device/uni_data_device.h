// A device that owns one fixed-size measurement record: it completes polling
// rounds (time stamp, hand-over, threshold batch, history), restores a cached
// record, reads the device settings and holds the JSON view that the concrete
// device builds.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "device/device_settings.h"
#include "device/diagnostic_line.h"
#include "device/local_clock.h"
#include "framework/host_framework.h"

template <typename T, typename Proto, int DataId>
class UniDataDevice : public Proto {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied bytewise");

 public:
  static constexpr int kRecordLength = static_cast<int>(sizeof(T));

  UniDataDevice() {
    std::memset(static_cast<void*>(&data_), 0, sizeof data_);
    b_mode_ = 1;
  }
  ~UniDataDevice() override = default;

  using Proto::LoadFromCache;

  bool LoadFromCache(const unsigned char* bytes, int len) override {
    if (len != kRecordLength || bytes == nullptr) return false;
    const RoundStamp stamp = take_stamp();
    {
      // The restored record, its readiness and its stamp in one step for
      // readers: between two steps a query would find the record ready under
      // the last round's stamp (or none) and answer that it has timed out,
      // and a view rendered then would show the cached stamp.
      std::lock_guard<std::mutex> lock(json_mutex_);
      std::memcpy(static_cast<void*>(&data_), bytes, sizeof data_);
      apply_stamp(stamp);
    }
    // Completes the round as a polled one does, under the stamp just given:
    // a second stamp could fall in a later second, and a view rendered
    // between the two would show the record under both.
    restore_stamped_ = true;
    this->RoundDone();
    restore_stamped_ = false;
    return true;
  }

  void RoundDone() override {
    // Set only while LoadFromCache completes its round, which it has stamped.
    if (!std::exchange(restore_stamped_, false)) {
      // The stamp is packed by the host (get_ttime) before the lock is taken:
      // no lock is held across a call into the host.
      const RoundStamp stamp = take_stamp();
      // Readers on other threads take the same lock for the record and the
      // time, so they never see a half-written stamp (a 64-bit time is not
      // written atomically on 32-bit ARM).
      std::lock_guard<std::mutex> lock(json_mutex_);
      apply_stamp(stamp);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&data_);
    this->SMDVDevice::SendSP(DataId, bytes, sizeof data_, false);
    this->Reset();
    this->status_ = 1;
    this->alarm_flag_ = false;
    this->RunCheckThreshold();
    diagnostic_line("rvSize is ", static_cast<int>(this->rule_values_.size()));
    const bool alarm = this->DoBatchCheckThreshold(this->rule_values_);
    this->alarm_flag_ = alarm || this->alarm_flag_;
    this->SaveDeviceHistory(bytes, sizeof data_);
    this->rule_values_.clear();
  }

  int InitSetting(const Json::Value& settings) override {
    data_.device_id = this->data_id_;
    apply_device_settings(
        settings, {this->data_id_, b_mode_, alarm_id_map_, signal_name_map_, this->level_map_, this->value_map_});
    return Proto::InitSetting(settings);
  }

  int process_payload(typename Proto::tab_type table, unsigned int count) override = 0;

  virtual void RunCheckThreshold() {}
  virtual void GenJsonData() {}

 private:
  // The local time of a round and the host's packing of it.
  struct RoundStamp {
    boost::posix_time::ptime time;
    decltype(T::update_time) packed;
  };
  static RoundStamp take_stamp() {
    const boost::posix_time::ptime now = local_time_now();
    return {now, get_ttime(now)};
  }
  // Marks the record ready under the stamp; json_mutex_ held.
  void apply_stamp(const RoundStamp& stamp) {
    this->data_ready_ = true;
    this->last_update_ = stamp.time;
    data_.update_time = stamp.packed;
  }

 protected:
  T data_;
  int b_mode_ = 1;
  std::map<std::string, std::string> alarm_id_map_;
  std::map<std::string, std::string> signal_name_map_;
  boost::posix_time::ptime json_time_;
  // Guards json_ and json_time_, and also the record and the round's time
  // stamp against readers on other host threads (held only for copies);
  // mutable so that const readers such as Get_Value can take it.
  mutable std::mutex json_mutex_;
  Json::Value json_;

 private:
  bool restore_stamped_ = false;  // LoadFromCache's round is stamped already
};
