// Foreign layout of the Modbus master (see smd_types.h).
#pragma once

#include <cstdio>

#include "smd_device.h"

// Modbus master; subclasses implement process_payload, which is given a table and an item count,
// and may read the protected recv_regs_.
class SPModbus : public SMDSPDevice {
 public:
  enum tab_type { TAB_COILS, TAB_DISCRETE_INPUTS, TAB_HOLDING_REGISTERS, TAB_INPUT_REGISTERS };

  SPModbus();
  virtual ~SPModbus();
  virtual int InitSetting(const Json::Value& settings);
  virtual int process(unsigned char* frame, unsigned int len);
  virtual int process_payload(tab_type table, unsigned int count) = 0;
  // Default error hook: prints one line and returns 0; subclasses may override it.
  virtual int on_error() {
    std::puts("SPModbus get error");
    return 0;
  }

  int modbus_read_registers(int start, int count);
  int modbus_write_register(int reg, int value);
  int modbus_write_registers(int start, int count, const unsigned short* values);

 private:
  unsigned char rx_frame_[260];
  int rx_length_;
  int slave_;

 protected:
  unsigned short recv_regs_[256];

 private:
  int expected_function_;
};
