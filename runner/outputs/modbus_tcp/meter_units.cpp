/*
 * Maps each meter to a unit id. A meter without a named line gets its slave id; otherwise it gets
 * the unit from a matching line-and-slave entry. Meters left at 0 go to unserved.
 */
#include "runner/outputs/modbus_tcp/meter_units.h"

namespace runner::modbus_tcp {

MeterUnits assign_units(const std::vector<MeterIdentity>& meters, const std::vector<MeterUnit>& units) {
  MeterUnits assigned;
  assigned.unit_of_meter.resize(meters.size());
  for (const MeterIdentity& meter : meters) {
    int unit = 0;
    if (!meter.line_named) {
      unit = meter.slave;
    } else {
      for (const MeterUnit& given : units) {
        // Every entry is scanned, so when line-and-slave entries repeat, the last one wins.
        if (given.line == meter.line && given.slave == meter.slave) unit = given.unit;
      }
    }
    if (unit == 0 || meter.index >= meters.size()) {
      assigned.unserved.push_back(meter.label());
      continue;
    }
    assigned.unit_of_meter[meter.index] = static_cast<uint8_t>(unit);
    assigned.units.push_back(static_cast<uint8_t>(unit));
  }
  return assigned;
}

}  // namespace runner::modbus_tcp
