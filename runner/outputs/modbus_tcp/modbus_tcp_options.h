// The Modbus TCP server's settings, for the command line and the site file:
//   --modbus-tcp [ADDR:]PORT          "modbus_tcp": {"listen": "[ADDR:]PORT",
//   --modbus-tcp-writes refuse|forward                "writes": "forward",
//   --modbus-tcp-max-connections N                   "max_connections": 16,
//   --modbus-tcp-max-per-address N                   "max_per_address": 4}
// and, in a site file of several lines, each served meter's "unit": N.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "line/setting.h"
#include "runner/core/listen_address.h"

namespace runner::modbus_tcp {

// A meter's unit id as a site file of several lines gives it.
struct MeterUnit {
  std::string line;  // the line's name
  int slave = 0;
  int unit = 0;
};

struct ModbusTcpOptions {
  std::optional<ListenAddress> listen;  // none: no server
  bool forward_writes = false;          // refused (exception 01) unless set
  int max_connections = 16;
  int max_per_address = 4;
  // With several lines; a meter without one is not served. With one line
  // each meter's unit id is its slave id.
  std::vector<MeterUnit> units;
};

extern const line::Setting<ModbusTcpOptions> kModbusTcpSettings[4];

// "" for a unit id a Modbus device can have (1-247), else why not.
std::string unit_error(const std::string& text);

}  // namespace runner::modbus_tcp
