// adw300-host: the host runner. Everything but the handling of the process's
// own standard output lives in the runner library (runner.h).
#include <unistd.h>

#include <iostream>

#include "line/stop_signal.h"
#include "runner/app/diagnostics.h"
#include "runner/app/reload_signal.h"
#include "runner/app/runner.h"
#include "runner/core/log_line.h"

int main(int argc, char** argv) {
  // Results to the original standard output; the plug-in's diagnostic lines
  // (written to fd 1) to standard error or the --log file.
  runner::DiagnosticsRedirect redirect;
  runner::FdOStream results(redirect.results_fd());
  // Under systemd's journal, which stamps each line, the lines carry its
  // priorities instead of a time of their own.
  runner::use_journal_style(runner::stderr_is_journal());
  const runner::RunnerIo io{results,
                            std::cerr,
                            [&redirect](const std::string& path) { return redirect.to_file(path); },
                            &line::stop_on_signals(),
                            &runner::reload_on_hangup(),
                            ::isatty(STDERR_FILENO) == 1};
  return runner::run_host(argc, argv, io);
}
