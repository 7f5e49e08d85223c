// Ending an unbounded run cleanly: SIGINT and SIGTERM set a flag that the
// polling loop looks at between rounds and while it waits.
#pragma once

namespace runner {

void install_stop_handlers();
void request_stop();
bool stop_requested();
void clear_stop();

}  // namespace runner
