// A simulated meter on its own pseudo-terminal, served from a thread of this
// process: the line behind the runner's default (no --port) and the tests'.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/pty.h"
#include "sim/sim_server.h"

namespace sim {

class SimulatedLine {
 public:
  // Opens the pseudo-terminal and starts serving; throws when either fails.
  explicit SimulatedLine(const SimConfig& config);
  ~SimulatedLine();  // stops serving and joins the thread
  SimulatedLine(const SimulatedLine&) = delete;
  SimulatedLine& operator=(const SimulatedLine&) = delete;

  // The device a Modbus master opens to reach the meter.
  const std::string& path() const { return pty_.pts_path(); }
  SimServer& server() { return server_; }

 private:
  PtyPair pty_;
  SimServer server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
