/*
 * Keeps one process-wide atomic stop flag. The SIGINT and SIGTERM handlers and request_stop set
 * it, stop_requested reads it and clear_stop resets it.
 */
#include "runner/stop_signal.h"

#include <atomic>
#include <csignal>

namespace runner {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int) {
  g_stop = true;
}

}  // namespace

void install_stop_handlers() {
  // Zeroed, so no flags are set and the handler blocks no extra signals.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void request_stop() {
  g_stop = true;
}
bool stop_requested() {
  return g_stop;
}
void clear_stop() {
  // Lets a later run start with the flag down.
  g_stop = false;
}

}  // namespace runner
