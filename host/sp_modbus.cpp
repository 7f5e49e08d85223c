// Stand-in Modbus master: requests go to the attached transport; answers come
// back through deliver_reply (decoded words) or process (raw big-endian words).
#include "host/sp_modbus.h"

#include <algorithm>

#include "host/standin.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

int SPModbus::InitSetting(const Json::Value& settings) {
  // The master's own key: the slave address of the meter on the line.
  const Json::Value& slave = settings.isObject() ? settings["slave"] : Json::Value::nullSingleton();
  if (slave.isIntegral() && slave.asInt64() >= 1 && slave.asInt64() <= 247) slave_id_ = slave.asInt();
  return SMDSPDevice::InitSetting(settings);
}

int SPModbus::process(unsigned char* frame, unsigned int len) {
  uint16_t words[kMaxRegs];
  const std::size_t count = std::min<std::size_t>(len / 2, kMaxRegs);
  for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>(frame[2 * i] << 8 | frame[2 * i + 1]);
  return deliver_reply(words, count);
}

int SPModbus::deliver_reply(const uint16_t* words, std::size_t count, tab_type table) {
  count = std::min(count, kMaxRegs);
  std::copy(words, words + count, recv_regs_);
  return process_payload(table, static_cast<unsigned int>(count));
}

int SPModbus::modbus_read_registers(int start, int count) {
  if (!transport_) return -1;
  ModbusRequest request;
  request.function = ModbusRequest::kReadHolding;
  request.start = start;
  request.count = count;
  transport_->submit(request);
  return 0;
}

int SPModbus::modbus_write_register(int reg, int value) {
  if (!transport_) return -1;
  ModbusRequest request;
  request.function = ModbusRequest::kWriteSingle;
  request.start = reg;
  request.count = 1;
  request.values.assign(1, static_cast<uint16_t>(value));
  transport_->submit(request);
  return 0;
}

int SPModbus::modbus_write_registers(int start, int count, const unsigned short* values) {
  if (!transport_) return -1;
  ModbusRequest request;
  request.function = ModbusRequest::kWriteMultiple;
  request.start = start;
  request.count = count;
  if (count > 0 && values) request.values.assign(values, values + count);
  transport_->submit(request);
  return 0;
}
