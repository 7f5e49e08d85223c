// A meter device with its protected state in reach, for tests and fuzzing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "adw300/acrel_adw300.h"

class TestableADW300 : public AcrelADW300 {
 public:
  using AcrelADW300::alarm_flag_;
  using AcrelADW300::alarm_id_map_;
  using AcrelADW300::b_mode_;
  using AcrelADW300::data_;
  using AcrelADW300::data_id_;
  using AcrelADW300::data_ready_;
  using AcrelADW300::json_;
  using AcrelADW300::json_mutex_;
  using AcrelADW300::json_time_;
  using AcrelADW300::last_update_;
  using AcrelADW300::level_map_;
  using AcrelADW300::preset_flag_;
  using AcrelADW300::preset_number_;
  using AcrelADW300::recv_regs_;
  using AcrelADW300::rule_values_;
  using AcrelADW300::signal_name_map_;
  using AcrelADW300::status_;
  using AcrelADW300::step_;
  using AcrelADW300::value_map_;
  using AcrelADW300::write_expect_;
  using AcrelADW300::write_result_;

  void set_data_id(unsigned int id) { data_id_ = id; }

  // What any master does once it has decoded a reply: the words into
  // recv_regs_, then process_payload. For words no well-formed reply
  // decodes to, such as the echo of another function.
  int deliver(const uint16_t* words, std::size_t count) {
    count = std::min(count, kMaxRegs);
    std::copy(words, words + count, recv_regs_);
    return process_payload(TAB_HOLDING_REGISTERS, static_cast<unsigned int>(count));
  }
  int deliver(std::initializer_list<uint16_t> words) { return deliver(words.begin(), words.size()); }

  // Counts RoundDone while keeping its behaviour.
  int round_done_calls = 0;
  void RoundDone() override {
    ++round_done_calls;
    AcrelADW300::RoundDone();
  }
};
