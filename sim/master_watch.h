// Which Modbus masters have the simulated meter's terminal open. The meter
// holds the terminal side open itself (pty.h), so the multiplexer side never
// reads a hang-up when a master goes; the kernel's inotify events on the
// terminal's path say when a master opens it and when it closes it, however
// the master ends (an orderly close, kill -9, a broken pipe that ends it).
#pragma once

#include <string>

#include "line/unique_fd.h"

namespace sim {

class MasterWatch {
 public:
  MasterWatch() = default;  // watches nothing
  // Watches `path`. Without an inotify instance to spare (the system's
  // per-user limit) the watch stays inactive: fd() < 0, and read() reports
  // nothing, as the meter behaved before it watched.
  explicit MasterWatch(const std::string& path);

  // Readable when open or close events are waiting; -1 when inactive.
  int fd() const { return inotify_.get(); }

  struct Change {
    // Every master that had the terminal open closed it, at some point
    // among the events read.
    bool all_left = false;
    // Masters that have it open after them.
    int masters = 0;
  };
  // Reads the events that have arrived; never blocks.
  //
  // The kernel merges two identical events in a row that have not been read
  // yet, so two masters opening the terminal at the same instant count as
  // one: the watch is exact for masters that take turns, as masters on one
  // Modbus RTU line must.
  Change read();

 private:
  line::UniqueFd inotify_;
  int masters_ = 0;
};

}  // namespace sim
