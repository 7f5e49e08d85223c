#include "sim/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <system_error>

namespace sim {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyPair::PtyPair() {
  ptm_.reset(posix_openpt(O_RDWR | O_NOCTTY));
  if (!ptm_) fail("posix_openpt");
  if (grantpt(ptm_.get()) != 0) fail("grantpt");
  if (unlockpt(ptm_.get()) != 0) fail("unlockpt");
  char path[128];
  if (ptsname_r(ptm_.get(), path, sizeof path) != 0) fail("ptsname_r");
  pts_path_ = path;

  pts_.reset(::open(path, O_RDWR | O_NOCTTY));
  if (!pts_) fail("open pts");
  // Raw from the start: no echo, no line editing, no CR/LF translation, so a
  // reply never comes back to the meter and binary frames pass unchanged.
  termios tio{};
  if (tcgetattr(pts_.get(), &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  if (tcsetattr(pts_.get(), TCSANOW, &tio) != 0) fail("tcsetattr");
  masters_ = MasterWatch(pts_path_);
}

void PtyPair::discard_unread_requests() {
  tcflush(ptm_.get(), TCIFLUSH);
}

void PtyPair::discard_unread_replies() {
  tcflush(pts_.get(), TCIFLUSH);
}

}  // namespace sim
