#include "runner/app/reload_signal.h"

#include <csignal>

namespace runner {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> g_reload{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_hangup(int) {
  g_reload = true;
}

bool install_handler() {
  struct sigaction action {};
  action.sa_handler = on_hangup;
  sigemptyset(&action.sa_mask);
  // A blocking read or sleep interrupted by the reload request is taken up
  // again, as if nothing had come.
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
  return true;
}

}  // namespace

std::atomic<bool>& reload_on_hangup() {
  static const bool installed = install_handler();
  (void)installed;
  return g_reload;
}

}  // namespace runner
