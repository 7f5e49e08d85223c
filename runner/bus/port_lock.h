// A serial port held by one process at a time. Two masters on one port
// interleave their requests and read each other's replies, so a second
// process is refused at once, naming the port, rather than left to corrupt
// the first one's exchanges.
//
// Two locks, since programs honour one or the other: flock(LOCK_EX), which
// every process that takes it respects (root included) and which the kernel
// lets go when the descriptor closes however the process ends; and the
// terminal's exclusive mode (TIOCEXCL), with which the kernel refuses any
// further open() of the port, from programs that take no lock too (a
// process with CAP_SYS_ADMIN excepted).
#pragma once

#include <string>

#include "line/unique_fd.h"

namespace runner {

class PortLock {
 public:
  // Opens `port` and locks it before anything sets the terminal up, so that
  // a second process never changes the first one's rate. Throws RunnerError:
  // "cannot open port ...", "... is not a serial port", or "port ... is in
  // use by another process".
  explicit PortLock(const std::string& port);
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;
  // Lets later openers in again: the exclusive mode belongs to the terminal,
  // not to a descriptor. The flock goes with the descriptor.
  ~PortLock();

  // Once the line is open and set up: the terminal refuses further opens.
  void make_exclusive();

 private:
  line::UniqueFd fd_;
  std::string port_;
  bool exclusive_ = false;
};

}  // namespace runner
