// adw300-host as a function, so tests can run it in-process: parses the
// command line, loads the plug-in, opens the line (or starts the built-in
// simulated meter on a pseudo-terminal), runs the writes and the polling
// loop, and returns the exit status.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace runner {

struct RunnerIo {
  std::ostream& out;  // results: JSON lines or tables
  std::ostream& err;  // errors, and the counts at exit
  // Sends the process's standard output, where the plug-in writes its
  // diagnostic lines, to the --log file; returns an error text or "". Empty
  // when the caller does not own standard output (tests): --log is refused.
  std::function<std::string(const std::string& path)> log_diagnostics_to;
  // Ends the polling between rounds once set (adw300-host: on SIGINT or
  // SIGTERM); null: the run ends after its --rounds only.
  const std::atomic<bool>* stop = nullptr;
  // Set on SIGHUP (adw300-host): the run reads its --config site file again
  // and clears it; null: no reloads.
  std::atomic<bool>* reload = nullptr;
  // Standard error is a terminal: `scan` shows its progress there.
  bool err_is_terminal = false;
};

int run_host(int argc, const char* const* argv, const RunnerIo& io);
int run_host(const std::vector<std::string>& args, const RunnerIo& io);

}  // namespace runner
