// A stored record shown as the device showed it: restored on a fresh device
// of the plug-in (LoadFromCache) and rendered through the device's own view
// (code 801). Restoring stamps the record anew, so the view's time member is
// set back to the record's own stamp: the view reads as it read when the
// round completed. `decode` and `export` both show records this way.
#pragma once

#include <string>

#include "runner/meter/meter_values.h"
#include "runner/meter/plugin.h"

namespace runner {

// The view's text ("" when the device gives no JSON object).
std::string restored_view(const Plugin& plugin, const RecordBytes& record);

}  // namespace runner
