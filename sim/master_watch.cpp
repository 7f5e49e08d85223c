#include "sim/master_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kCloseEvents = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

}  // namespace

MasterWatch::MasterWatch(const std::string& path) : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (inotify_ && inotify_add_watch(inotify_.get(), path.c_str(), IN_OPEN | kCloseEvents) < 0) inotify_.reset();
}

MasterWatch::Change MasterWatch::read() {
  Change change;
  // Large enough for many events at once; their names are empty (the watch
  // is on a file, not a folder).
  alignas(inotify_event) char buffer[64 * sizeof(inotify_event)];
  while (inotify_) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more waiting
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: who is there is unknown. Count the line as
        // left, so nothing of an earlier master's exchange carries over.
        masters_ = 0;
        change.all_left = true;
        continue;
      }
      if (event.mask & IN_OPEN) ++masters_;
      if ((event.mask & kCloseEvents) && masters_ > 0 && --masters_ == 0) change.all_left = true;
    }
  }
  change.masters = masters_;
  return change;
}

}  // namespace sim
