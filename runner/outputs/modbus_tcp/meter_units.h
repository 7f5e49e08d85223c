// Which unit id each meter answers to on the Modbus TCP server: with one line
// its slave id, as a SCADA system addresses the meter on its own line; with
// several, where slave ids repeat, the "unit" the site file gives it. A meter
// without one is not served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/core/meter_identity.h"
#include "runner/outputs/modbus_tcp/modbus_tcp_options.h"

namespace runner::modbus_tcp {

struct MeterUnits {
  std::vector<uint8_t> unit_of_meter;  // by meter index; 0: not served
  std::vector<uint8_t> units;          // the units served, in polling order
  std::vector<std::string> unserved;   // the labels of the meters not served
};

MeterUnits assign_units(const std::vector<MeterIdentity>& meters, const std::vector<MeterUnit>& units);

}  // namespace runner::modbus_tcp
