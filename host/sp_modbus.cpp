// Stand-in Modbus master: requests go to the transport wired to the device;
// the reply frame comes back through process, which checks and decodes it
// into recv_regs_ and hands it to the device's process_payload.
#include "host/sp_modbus.h"

#include "host/modbus_frame.h"
#include "host/standin.h"
#include "host/wiring.h"

namespace {

// Slave addresses of a Modbus serial line; 0 is broadcast, which no meter answers.
constexpr int kFirstSlave = 1;
constexpr int kLastSlave = 247;

// -1 when no line is wired to the device: the request goes nowhere.
int submit(const SPModbus& device, const ModbusRequest& request) {
  ModbusTransport* transport = standin::wiring_of(device).transport;
  if (!transport) return -1;
  transport->submit(request);
  return 0;
}

}  // namespace

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

int SPModbus::InitSetting(const Json::Value& settings) {
  // The master's own key: the slave address of the meter on the line.
  // Only a whole number that fits an int is read as one: jsoncpp's asInt64()
  // throws for integers from 2^63 on, which isIntegral() accepts.
  const Json::Value& slave = settings.isObject() ? settings["slave"] : Json::Value::nullSingleton();
  if (slave.isInt() && slave.asInt() >= kFirstSlave && slave.asInt() <= kLastSlave)
    standin::set_slave(*this, slave.asInt());
  return SMDSPDevice::InitSetting(settings);
}

int SPModbus::process(unsigned char* frame, unsigned int len) {
  const standin::DecodedReply reply = standin::decode_reply(frame, len, standin::slave_of(*this), recv_regs_);
  // A frame the master cannot use never reaches the device.
  if (!reply.ok) {
    on_error();
    return -1;
  }
  return process_payload(reply.table, reply.count);
}

int SPModbus::modbus_read_registers(int start, int count) {
  ModbusRequest request;
  request.function = ModbusRequest::kReadHolding;
  request.start = start;
  request.count = count;
  return submit(*this, request);
}

int SPModbus::modbus_write_register(int reg, int value) {
  ModbusRequest request;
  request.function = ModbusRequest::kWriteSingle;
  request.start = reg;
  request.count = 1;
  request.values.assign(1, static_cast<uint16_t>(value));
  return submit(*this, request);
}

int SPModbus::modbus_write_registers(int start, int count, const unsigned short* values) {
  ModbusRequest request;
  request.function = ModbusRequest::kWriteMultiple;
  request.start = start;
  request.count = count;
  if (count > 0 && values) request.values.assign(values, values + count);
  return submit(*this, request);
}
