// The server's counters as /metrics families (Prometheus' text format) and as
// the summary line at exit.
#pragma once

#include <string>

#include "runner/outputs/modbus_tcp/counters.h"

namespace runner::modbus_tcp {

// adw300_modbus_tcp_requests_total, ..._exceptions_total{code="02"}, ...
void append_server_metrics(const ServerCounters& counters, std::string* out);

// "requests 120, exceptions 02 x3 0B x1; writes forwarded 1, timed out 0;
// connections accepted 5, refused 0, open 0, closed by peer 5, ..."
std::string server_summary(const ServerCounters& counters);

}  // namespace runner::modbus_tcp
