// The host framework's Modbus master, the protocol base of Modbus devices.
// Requests are asynchronous: the master sends them, decodes the answer into
// recv_regs_ and then calls the device's process_payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/device.h"

class ModbusTransport;

class HOST_API SPModbus : public SMDSPDevice {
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

  // Stand-in only: the line the requests go out on, and the way an answer
  // comes back (copied into recv_regs_, then handed to process_payload).
  void set_transport(ModbusTransport* transport) { transport_ = transport; }
  int deliver_reply(const uint16_t* words, std::size_t count, tab_type table = TAB_HOLDING_REGISTERS);
  int slave_id() const { return slave_id_; }

 protected:
  uint16_t recv_regs_[kMaxRegs] = {};

 private:
  ModbusTransport* transport_ = nullptr;
  int slave_id_ = 1;
};
