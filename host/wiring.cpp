/*
 * Keeps each device's observer, transport, slave address and processing flag in one process-wide
 * map keyed by the device's address, with every access under one mutex. The setters create an
 * entry on first use. wiring_of, set_processing and forget never add one, so reading an unwired
 * device gives the defaults.
 */
#include "host/wiring.h"

#include <map>
#include <mutex>

#include "host/standin.h"

namespace standin {

namespace {

// Devices are driven from several host threads, and created and destroyed on
// any of them.
struct Table {
  std::mutex mutex;
  std::map<const SMDVDevice*, Wiring> devices;
};

// Never destroyed: a device may outlive the static objects of this file.
Table& table() {
  // Allocated on first call and never deleted, so it stays usable from destructors run during
  // static teardown; the static's initialisation is thread-safe.
  static Table* const instance = new Table;
  return *instance;
}

template <typename Change>
void change_wiring(const SMDVDevice& device, Change change) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // operator[] inserts a default Wiring (slave 1) for a device not yet in the table, and the
  // change then applies to that entry.
  change(t.devices[&device]);
}

}  // namespace

Wiring wiring_of(const SMDVDevice& device) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.devices.find(&device);
  // Returned by value, so the caller holds no reference into the map once the lock is released.
  return it == t.devices.end() ? Wiring{} : it->second;
}

void set_observer(const SMDVDevice& device, HostObserver* observer) {
  change_wiring(device, [observer](Wiring& w) { w.observer = observer; });
}

void set_transport(const SPModbus& device, ModbusTransport* transport) {
  change_wiring(device, [transport](Wiring& w) { w.transport = transport; });
}

void set_slave(const SPModbus& device, int slave) {
  change_wiring(device, [slave](Wiring& w) { w.slave = slave; });
}

int slave_of(const SPModbus& device) {
  return wiring_of(device).slave;
}

void set_processing(const SMDVDevice& device, bool processing) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.devices.find(&device);
  if (it != t.devices.end()) it->second.processing = processing;
}

void forget(const SMDVDevice& device) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Erasing a device that is not in the table does nothing.
  t.devices.erase(&device);
}

}  // namespace standin
