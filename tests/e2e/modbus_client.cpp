/*
 * Opens an RTU master on the given path through the line layer, sets its reply timeout, and
 * addresses slave 1.
 */
#include "modbus_client.h"

#include <gtest/gtest.h>

namespace e2e {

ModbusClient connect_client(const std::string& path, int timeout_ms) {
  line::PortSettings port;
  port.port = path;
  std::string error;
  ModbusClient ctx = line::open_rtu(port, &error);
  EXPECT_TRUE(ctx) << error;
  if (!ctx) return ctx;
  line::set_reply_timeout(ctx.get(), timeout_ms);
  modbus_set_slave(ctx.get(), 1);
  return ctx;
}

}  // namespace e2e
