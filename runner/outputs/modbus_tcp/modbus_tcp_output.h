// --modbus-tcp [ADDR:]PORT as an output: each meter's completed rounds go onto
// the register board that the Modbus TCP server reads (server.h), under the
// meter's unit id (meter_units.h); with --modbus-tcp-writes forward, clients'
// writes go to the meters through their lines' polling threads
// (line_forwarder.h). The server's counters are on /metrics and in a summary
// line at exit.
#pragma once

#include <memory>

#include "runner/outputs/modbus_tcp/modbus_tcp_options.h"
#include "runner/polling/output_context.h"
#include "runner/polling/sink.h"

namespace runner::modbus_tcp {

// Null without an address. Listens at once (an address that cannot be used
// ends the run before anything reaches a meter) and says where, and which
// meters it does not serve; throws RunnerError.
std::unique_ptr<Sink> make_modbus_tcp_output(const ModbusTcpOptions& options, const OutputContext& context);

}  // namespace runner::modbus_tcp
