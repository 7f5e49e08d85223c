// A pseudo-terminal pair standing in for an RS-485 line inside one process:
// the simulated meter serves the multiplexer side (ptm), a Modbus master
// opens the terminal side by its path, as it would open /dev/ttyUSB0.
#pragma once

#include <string>

#include "line/unique_fd.h"

namespace sim {

class PtyPair {
 public:
  // Throws std::system_error when the system has no pseudo-terminals to give.
  PtyPair();

  int ptm() const { return ptm_.get(); }
  const std::string& pts_path() const { return pts_path_; }

 private:
  line::UniqueFd ptm_;
  // Held open in raw mode: the terminal keeps its settings, and the ptm side
  // never reads a hang-up while the master closes and reopens the line.
  line::UniqueFd pts_;
  std::string pts_path_;
};

}  // namespace sim
