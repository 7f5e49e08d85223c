#include "runner/bus/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "runner/core/runner_error.h"

namespace runner {

namespace {

// Linux numbers the terminal sides of pseudo-terminals (/dev/pts/N) with
// majors 136 to 143.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;

// The other side of a pseudo-terminal (a simulated meter, socat) holds the
// terminal open for as long as it runs, so the terminal outlives every
// master that opens it, and so would its exclusive mode after a master that
// was killed: the next master would be refused until the simulator
// restarted. The flock alone holds such a line.
bool is_pseudo_terminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major_number = major(st.st_rdev);
  return major_number >= kFirstPtySlaveMajor && major_number <= kLastPtySlaveMajor;
}

std::string in_use(const std::string& port) {
  return "port " + port + " is in use by another process";
}

}  // namespace

PortLock::PortLock(const std::string& port)
    : fd_(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)), port_(port) {
  // A terminal in another process's exclusive mode refuses the open itself.
  if (!fd_ && errno == EBUSY) throw RunnerError(in_use(port));
  if (!fd_) throw RunnerError("cannot open port " + port + ": " + std::strerror(errno));
  // libmodbus sets up whatever it opens; a file or a socket would fail later
  // with "Inappropriate ioctl for device".
  if (::isatty(fd_.get()) != 1) throw RunnerError(port + " is not a serial port");
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw RunnerError(in_use(port));
    throw RunnerError("cannot lock port " + port + ": " + std::strerror(errno));
  }
}

void PortLock::make_exclusive() {
  if (exclusive_ || is_pseudo_terminal(fd_.get())) return;
  if (::ioctl(fd_.get(), TIOCEXCL) != 0) throw RunnerError("cannot hold port " + port_ + ": " + std::strerror(errno));
  exclusive_ = true;
}

PortLock::~PortLock() {
  if (exclusive_) ::ioctl(fd_.get(), TIOCNXCL);
}

}  // namespace runner
