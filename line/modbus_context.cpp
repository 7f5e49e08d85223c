/*
 * Builds libmodbus RTU contexts from port settings, connects them, and sets both the reply and the
 * byte timeout from one figure in milliseconds.
 */
#include "line/modbus_context.h"

#include <cerrno>
#include <cstdint>

namespace line {

ModbusContext rtu_context(const PortSettings& settings) {
  return ModbusContext(
      modbus_new_rtu(settings.port.c_str(), settings.baud, settings.parity, settings.data_bits, settings.stop_bits));
}

ModbusContext open_rtu(const PortSettings& settings, std::string* error) {
  ModbusContext ctx = rtu_context(settings);
  if (ctx && modbus_connect(ctx.get()) == 0) return ctx;
  // errno is read here, before ctx is closed and freed on return, so it still holds the reason
  // that the open or the connect failed.
  if (error) *error = modbus_strerror(errno);
  return nullptr;
}

void set_reply_timeout(modbus_t* ctx, int timeout_ms) {
  // For example, 1500 ms is split into 1 s and 500000 µs.
  const auto seconds = static_cast<uint32_t>(timeout_ms / 1000);
  const auto micros = static_cast<uint32_t>(timeout_ms % 1000 * 1000);
  modbus_set_response_timeout(ctx, seconds, micros);
  modbus_set_byte_timeout(ctx, seconds, micros);
}

}  // namespace line
