#include "modbus_client.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace e2e {

ModbusClient connect_client(const std::string& path, int timeout_ms) {
  ModbusClient ctx(modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1));
  EXPECT_TRUE(ctx);
  if (!ctx) return ctx;
  EXPECT_EQ(modbus_connect(ctx.get()), 0) << modbus_strerror(errno);
  modbus_set_response_timeout(ctx.get(), 0, timeout_ms * 1000);
  modbus_set_byte_timeout(ctx.get(), 0, timeout_ms * 1000);
  modbus_set_slave(ctx.get(), 1);
  return ctx;
}

}  // namespace e2e
