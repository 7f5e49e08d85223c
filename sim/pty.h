// A pseudo-terminal pair standing in for an RS-485 line inside one process:
// the simulated meter serves the multiplexer side (ptm), a Modbus master
// opens the terminal side by its path, as it would open /dev/ttyUSB0.
#pragma once

#include <string>

#include "line/unique_fd.h"
#include "sim/master_watch.h"

namespace sim {

class PtyPair {
 public:
  // Throws std::system_error when the system has no pseudo-terminals to give.
  PtyPair();

  int ptm() const { return ptm_.get(); }
  const std::string& pts_path() const { return pts_path_; }

  // The masters that open and close the terminal side.
  MasterWatch& masters() { return masters_; }

  // Drops what masters wrote that the meter has not read yet.
  void discard_unread_requests();
  // Drops what the meter wrote that no master has read. A serial port that
  // nobody has open keeps nothing either: the next master to open it starts
  // on a quiet line.
  void discard_unread_replies();

 private:
  line::UniqueFd ptm_;
  // Held open in raw mode: the terminal keeps its settings, and the ptm side
  // never reads a hang-up while the master closes and reopens the line; the
  // masters' comings and goings are read from masters_ instead.
  line::UniqueFd pts_;
  std::string pts_path_;
  MasterWatch masters_;  // set up after pts_ is open: the meter's own open is no master
};

}  // namespace sim
