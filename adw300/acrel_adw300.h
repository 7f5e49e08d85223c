// The Acrel ADW300 three-phase energy meter as a host device: polls the meter
// in a fixed cycle of eleven reads, checks the echo of register writes,
// renders its record as a JSON view and answers control requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "adw300/record.h"
#include "framework/host_framework.h"
#include "device/uni_data_device.h"

// Data id under which the host receives and stores the meter's records.
constexpr int kAdw300DataId = 5156;

class AcrelADW300 : public UniDataDevice<AcrelADW300_Data_t, SPModbus, kAdw300DataId> {
 public:
  AcrelADW300();
  ~AcrelADW300() override;

  // Never returns: throws std::out_of_range saying why no value comes
  // ("数据未就绪", "数据已超时" or "不支持变量").
  double Get_Value(unsigned int index, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap, int& out_len) override;
  int InitSetting(const Json::Value& settings) override;
  int RefreshStatus() override;
  int process_payload(tab_type table, unsigned int count) override;
  void RunCheckThreshold() override;
  void GenJsonData() override;

 protected:
  // Shared between the polling thread (echo) and control requests on other
  // host threads, hence atomic; same size as the plain int32 they stand for.
  std::atomic<int32_t> write_result_{-1};
  std::atomic<int32_t> write_expect_{-1};

 private:
  // register_write.cpp: a write's request, and the verdict on its echo when
  // the answer at step_ is one (false otherwise, nothing changed).
  int start_write_register(const void* in, int in_len);
  int start_write_registers(const void* in, int in_len);
  bool judge_write_echo();
  int signal_request(int code, const void* in, int in_len, void* out, int out_cap, int& out_len);
  int get_json_text(void* out, int out_cap, int& out_len);
  int get_json_pointer(void* out, int out_cap, int& out_len);
  int report_write_result(int code, const void* in, int in_len, void* out, int out_cap, int& out_len);
};
