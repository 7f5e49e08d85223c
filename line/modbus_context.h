// The one owner of a libmodbus context: closed (which restores the terminal
// settings of a serial port and closes it) and freed when it goes.
#pragma once

#include <modbus.h>

#include <memory>
#include <string>

#include "line/port_settings.h"

namespace line {

struct ModbusClose {
  void operator()(modbus_t* ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
  }
};
using ModbusContext = std::unique_ptr<modbus_t, ModbusClose>;

// A context for an RTU line of these settings, not yet connected; empty when
// libmodbus refuses the settings (errno says why).
ModbusContext rtu_context(const PortSettings& settings);

// A context connected to the port; empty with the reason in `error` when the
// port cannot be opened.
ModbusContext open_rtu(const PortSettings& settings, std::string* error);

// How long to wait for a reply, and at most between two of its bytes: as
// long as for the first byte, since a USB adapter or a pseudo-terminal
// delivers a frame in pieces.
void set_reply_timeout(modbus_t* ctx, int timeout_ms);

}  // namespace line
