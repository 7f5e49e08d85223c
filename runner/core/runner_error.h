// A condition that stops the runner before it polls: a port that cannot be
// opened, a settings file that is not JSON, a plug-in that cannot be used.
// main reports the message and exits with status 2 (kExitFailure). Status 1
// (kExitIncomplete) is for a run that went through but did not reach its
// goal: a meter that never completed a round, a write whose echo did not
// match, a scan that found nothing.
#pragma once

#include <stdexcept>

namespace runner {

constexpr int kExitOk = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitFailure = 2;

struct RunnerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace runner
