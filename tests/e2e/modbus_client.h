// A plain libmodbus RTU master for talking to the simulated meter directly,
// without the runner: what any other Modbus client would see on the line.
#pragma once

#include <string>

#include "line/modbus_context.h"

namespace e2e {

using ModbusClient = line::ModbusContext;

// Connects at 9600 8N1 to slave 1, waiting at most timeout_ms for a reply
// and between its bytes.
ModbusClient connect_client(const std::string& path, int timeout_ms);

}  // namespace e2e
