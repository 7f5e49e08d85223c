#include "runner/outputs/console/console_output.h"

namespace runner {

namespace {

// Rounds waiting for standard output before new ones are dropped: minutes
// of a busy site's rounds.
constexpr std::size_t kQueuedRounds = 4096;

}  // namespace

ConsoleOutput::ConsoleOutput(const ConsoleOptions& options, const OutputContext& context)
    : err_(context.err),
      printer_(context.out, err_, options),
      queue_(printer_, {"standard output", kQueuedRounds, 0}, context.err) {}

}  // namespace runner
