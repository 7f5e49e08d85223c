// Inside the stand-in: each device's wiring, kept by the device's address in
// one table, so that the framework's classes carry none of it. The public
// half (set_observer, set_transport, set_slave, slave_of) is in host/standin.h.
#pragma once

#include "host/device.h"

class HostObserver;
class ModbusTransport;

namespace standin {

struct Wiring {
  HostObserver* observer = nullptr;
  ModbusTransport* transport = nullptr;
  int slave = 1;
  bool processing = false;  // between RefreshStatus and Reset
};

// A copy of the device's wiring; the defaults for a device never wired.
Wiring wiring_of(const SMDVDevice& device);

// Only for a device already wired: one that nobody wired costs the stand-in
// no memory, so heap figures stay the plug-in's own.
void set_processing(const SMDVDevice& device, bool processing);

// Drops the device from the table; the framework's destructor calls this.
void forget(const SMDVDevice& device);

}  // namespace standin
