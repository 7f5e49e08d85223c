#include "adw300/acrel_adw300.h"

#include <cstring>

#include "adw300/control_codes.h"
#include "adw300/polling_cycle.h"

AcrelADW300::AcrelADW300() {
  write_result_ = kWriteNone;
  write_expect_ = -1;
  device_type_ = "acreladw300";
  preset_number_ = 9600;
  preset_flag_ = 1;
}

AcrelADW300::~AcrelADW300() = default;

int AcrelADW300::InitSetting(const Json::Value& settings) {
  data_.device_id = data_id_;
  return UniDataDevice::InitSetting(settings);
}

int AcrelADW300::RefreshStatus() {
  SMDSPDevice::RefreshStatus();
  step_ = kFirstPollStep;
  modbus_read_registers(kPollSteps[0].first_register, kPollSteps[0].words);
  return 1;
}

int AcrelADW300::process_payload(tab_type /*table*/, unsigned int /*count*/) {
  if (const PollStep* poll = find_poll_step(step_)) {
    {
      // The block is copied raw: native words, register order, so a word
      // pair keeps its high word first. Locked so that a view rendered on
      // another thread never shows a pair torn between two answers.
      std::lock_guard<std::mutex> lock(json_mutex_);
      std::memcpy(reinterpret_cast<unsigned char*>(&data_) + poll->record_offset, recv_regs_,
                  poll->words * sizeof(uint16_t));
    }
    if (poll->step == kLastPollStep) {
      RoundDone();
      return 0;
    }
    const PollStep& next = poll[1];
    step_ = next.step;
    modbus_read_registers(next.first_register, next.words);
    return 1;
  }

  return judge_write_echo() ? 0 : 1;
}

void AcrelADW300::RunCheckThreshold() {
  // This meter derives no threshold rules from its record in any mode.
}
