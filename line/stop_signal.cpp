/*
 * Installs SIGINT and SIGTERM handlers on first use, and both set one process-wide atomic flag.
 */
#include "line/stop_signal.h"

#include <csignal>

namespace line {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int) {
  g_stop = true;
}

bool install_handlers() {
  // sa_flags stays zero, with no SA_RESTART, so a blocking call that the signal interrupts returns
  // with EINTR and its loop can see the flag.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return true;
}

}  // namespace

const std::atomic<bool>& stop_on_signals() {
  // A function-local static makes install_handlers run exactly once, even when threads call this
  // together.
  static const bool installed = install_handlers();
  (void)installed;
  return g_stop;
}

}  // namespace line
