// The control requests the runner makes of a device (DeviceIoControl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/device.h"
#include "runner/meter/write_request.h"

namespace runner {

// Any code that the plug-in does not handle itself reports the result of the
// last register write.
constexpr int kWriteResultReport = 0;

// The JSON view as code 801 returns it, without the writer's final line
// feed. The buffer starts at `capacity` bytes and grows to the length the
// device asks for. Empty when the device returns no view.
std::string fetch_view(VDeviceInterface& device, std::size_t capacity = 4096);

// Starts a register write: code 206 for one value, 210 for several. False
// when the device refuses it.
bool start_write(VDeviceInterface& device, const WriteRequest& write);

// The result of the last write as the device reports it: -1 none or no
// answer, 1 the echo matched, 3 it differed.
int32_t last_write_result(VDeviceInterface& device);

}  // namespace runner
