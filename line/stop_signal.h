// Ending a program cleanly on SIGINT or SIGTERM. The signal sets a flag; the
// loops that must end take that flag as their stop token (a reference to an
// atomic<bool>, looked at between steps and while they wait), so a test
// passes a flag of its own and no process-wide state is left to reset.
#pragma once

#include <atomic>

namespace line {

// Installs the handlers (once; later calls only return the flag) and returns
// the flag that they set.
const std::atomic<bool>& stop_on_signals();

}  // namespace line
