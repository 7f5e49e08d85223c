/*
 * Serves the simulated meter on its pseudo-terminal from a worker thread until destruction.
 */
#include "sim/simulated_line.h"

namespace sim {

// thread_ is declared last, so pty_ and server_ exist before serving starts.
SimulatedLine::SimulatedLine(const SimConfig& config)
    : server_(config), thread_([this] { server_.serve(pty_, stop_); }) {}

SimulatedLine::~SimulatedLine() {
  stop_ = true;
  thread_.join();
}

}  // namespace sim
