// --history FILE as an output: the history file behind a queue of its own.
#pragma once

#include <memory>
#include <string>

#include "runner/polling/output_context.h"
#include "runner/polling/sink.h"

namespace runner {

// Null without a path. Throws RunnerError when the file cannot be opened.
std::unique_ptr<Sink> make_history_output(const std::string& path, const OutputContext& context);

}  // namespace runner
