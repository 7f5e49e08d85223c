// SIGHUP, the service manager's reload request (ExecReload=kill -HUP): the
// signal sets a flag that the run takes and clears between its checks, as
// stop_on_signals (line/stop_signal.h) does for SIGINT and SIGTERM. Once
// installed, SIGHUP no longer ends the process.
#pragma once

#include <atomic>

namespace runner {

// Installs the handler (once; later calls only return the flag) and returns
// the flag that it sets.
std::atomic<bool>& reload_on_hangup();

}  // namespace runner
