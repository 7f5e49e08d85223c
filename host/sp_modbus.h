// The host framework's Modbus master, the protocol base of Modbus devices.
// Requests are asynchronous: the master sends them, and when the reply frame
// arrives (process) it decodes the reply into recv_regs_ and calls the
// device's process_payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "device.h"

class SPModbus : public SMDSPDevice {
 public:
  // Which table of the slave an answer came from.
  enum tab_type { TAB_COILS = 0, TAB_DISCRETE_INPUTS = 1, TAB_HOLDING_REGISTERS = 2, TAB_INPUT_REGISTERS = 3 };

  // Room for the largest Modbus read (125 registers).
  static constexpr std::size_t kMaxRegs = 128;

  SPModbus();
  ~SPModbus() override;

  int InitSetting(const Json::Value& settings) override;
  int process(unsigned char* frame, unsigned int len) override;

  virtual int process_payload(tab_type table, unsigned int count) = 0;
  virtual int on_error() {
    std::puts("SPModbus get error");
    std::fflush(stdout);
    return 0;
  }

  int modbus_read_registers(int start, int count);
  int modbus_write_register(int reg, int value);
  int modbus_write_registers(int start, int count, const unsigned short* values);

 protected:
  uint16_t recv_regs_[kMaxRegs] = {};
};
