// --listen [ADDR:]PORT as an output: each round goes onto the snapshot board,
// which the HTTP server reads.
#pragma once

#include <memory>
#include <optional>

#include "runner/core/listen_address.h"
#include "runner/polling/output_context.h"
#include "runner/polling/sink.h"

namespace runner {

// Null without an address. Binds at once (a bad address ends the run before
// anything reaches a meter) and says where it listens; throws RunnerError.
std::unique_ptr<Sink> make_http_output(const std::optional<ListenAddress>& listen, const OutputContext& context);

}  // namespace runner
