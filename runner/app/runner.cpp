#include "runner/app/runner.h"

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "runner/app/outputs.h"
#include "runner/app/reload_watch.h"
#include "runner/app/site_lines.h"
#include "runner/commands/decode.h"
#include "runner/commands/events.h"
#include "runner/commands/export.h"
#include "runner/commands/plot.h"
#include "runner/commands/report.h"
#include "runner/commands/scan.h"
#include "runner/commands/simulate_history.h"
#include "runner/config/options.h"
#include "runner/core/line_stream.h"
#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/meter/device_settings.h"
#include "runner/meter/plugin.h"
#include "runner/outputs/mqtt/ha_forget.h"
#include "runner/polling/polled_line.h"
#include "runner/service/notifier.h"

namespace runner {

namespace {

// Where the plug-in's diagnostic lines go: --log FILE, standard error (-v),
// or nowhere: two lines per meter and round are no news.
void direct_diagnostics(const Options& options, const RunnerIo& io) {
  if (options.verbose) return;
  const std::string target = options.log_path.empty() ? "/dev/null" : options.log_path;
  if (!io.log_diagnostics_to) {
    // A caller that does not own standard output (tests) keeps it.
    if (options.log_path.empty()) return;
    throw RunnerError("--log is not available here");
  }
  const std::string error = io.log_diagnostics_to(target);
  if (!error.empty()) throw RunnerError("cannot open log file " + target + ": " + error);
}

// The writes before polling, each to every meter; what fell short is added
// to `shortfalls`.
void write_registers(const Options& options, std::vector<std::unique_ptr<PolledLine>>& lines, Outputs& outputs,
                     std::ostream& err, std::vector<std::string>* shortfalls) {
  for (const WriteRequest& write : options.writes) {
    for (auto& line : lines) {
      for (auto& meter : line->meters()) {
        const WriteOutcome outcome = meter->write(line->rtu(), write, err);
        outputs.console().write_result(meter->identity(), write, outcome);
        if (!outcome.matched())
          shortfalls->push_back(meter->label() + ": the write of register " + std::to_string(write.first_register) +
                                " was not echoed as written");
      }
    }
  }
}

// The counts at the end, per meter and line; meters that never completed a
// round are added to `shortfalls`.
void report_counts(const std::vector<std::unique_ptr<PolledLine>>& lines, Outputs& outputs, std::ostream& err,
                   std::vector<std::string>* shortfalls) {
  for (const auto& line : lines) {
    for (const auto& meter : line->meters()) {
      outputs.console().summary(meter->identity(), meter->counts());
      note(err) << meter->label() << ": rounds completed " << meter->rounds_completed() << ", abandoned "
                << meter->rounds_abandoned() << "; errors: " << meter->counts().errors.summary() << std::endl;
      if (meter->rounds_completed() == 0) shortfalls->push_back(meter->label() + ": no round completed");
    }
    note(err) << "line " << line->name() << ": " << line->summary() << std::endl;
  }
}

// "polling 3 meters on 1 line", for `systemctl status`.
std::string polling_status(const std::vector<std::unique_ptr<PolledLine>>& lines) {
  std::size_t meters = 0;
  for (const auto& line : lines) meters += line->meters().size();
  return "polling " + std::to_string(meters) + (meters == 1 ? " meter" : " meters") + " on " +
         std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines");
}

// One configuration's polling, from opening its outputs and lines to the
// counts at its end. `started` is set once every line is open. When a reload
// ends it, `next` gets the options read again and the shortfalls are not
// judged (the run goes on); else the exit status.
int poll(const Plugin& plugin, const Options& options, const RunnerIo& io, const std::atomic<bool>& stop,
         const ReloadRequest& reload, service::Notifier& notifier, bool* started, std::optional<Options>* next) {
  // Each line's polling thread and each output's own thread report on
  // standard error, whole lines at a time.
  SharedStream shared_err(io.err);
  SiteLines site(options, shared_err);
  // Opened before the lines, so that a store or an address that cannot be
  // used ends the run before anything reaches a meter.
  Outputs outputs(options, site.identities(), shared_err, io);
  // The devices go before the plug-in that holds their code.
  std::vector<std::unique_ptr<PolledLine>> lines = site.open(plugin, io.err);
  *started = true;
  std::vector<std::string> shortfalls;
  write_registers(options, lines, outputs, io.err, &shortfalls);
  site.flush_traces();
  std::vector<std::string> names;
  for (const auto& line : lines) names.push_back(line->name().empty() ? "line" : line->name());
  notifier.watch_lines(std::move(names));
  const std::string status = polling_status(lines);
  notifier.ready(status);
  ReloadWatch watch(reload, stop, shared_err, notifier, status);
  poll_lines(lines, options.poll, outputs.pipeline(), shared_err, watch.stop_polling(), &outputs.writes(),
             [&notifier](std::size_t line) { notifier.alive(line); });
  *next = watch.finish();
  // Finishing the outputs may wait for a broker; no line is late meanwhile.
  notifier.watch_lines({});
  if (!*next) notifier.stopping("stopping");
  // Whatever is queued is stored and printed before the counts.
  outputs.finish();
  outputs.add_shortfalls(&shortfalls);
  report_counts(lines, outputs, io.err, &shortfalls);
  if (*next) return kExitOk;
  for (const std::string& shortfall : shortfalls) {
    note(io.err, LogLevel::kWarning) << "exit status 1: " << shortfall << std::endl;
  }
  return shortfalls.empty() ? kExitOk : kExitIncomplete;
}

// Polls with `options`, and after each good reload with the options read
// again, in this process: the outputs and lines of one configuration are
// closed before those of the next open. A reloaded configuration that cannot
// start (a port or an address in use) is refused as a bad file is, and the
// one before starts again.
int poll_until_done(const Plugin& plugin, const Options& options, const RunnerIo& io, const std::atomic<bool>& stop,
                    const ReloadRequest& reload) {
  service::Notifier notifier;
  Options current = options;
  std::optional<Options> before;  // the configuration a reload replaced, until the new one has started
  for (;;) {
    std::optional<Options> next;
    bool started = false;
    int status = kExitOk;
    try {
      status = poll(plugin, current, io, stop, reload, notifier, &started, &next);
    } catch (const RunnerError& e) {
      if (started || !before) throw;
      note(io.err, LogLevel::kError) << "SIGHUP: the site file read again cannot start: " << e.what()
                                     << "; the configuration before is started again" << std::endl;
      current = std::move(*before);
      before.reset();
      continue;
    }
    if (!next) return status;
    // A stop that came while the site file was read again ends the run.
    if (stop) {
      notifier.stopping("stopping");
      return status;
    }
    // The writes of the command line were made when the run began.
    next->writes.clear();
    before = std::move(current);
    current = std::move(*next);
  }
}

int run(const Options& options, const RunnerIo& io, const ReloadRequest& reload) {
  if (options.command == Command::kPoll) {
    direct_diagnostics(options, io);
  } else if (io.log_diagnostics_to) {
    // The commands' output is theirs alone.
    io.log_diagnostics_to("/dev/null");
  }
  set_log_threshold(options.quiet ? LogLevel::kWarning : LogLevel::kInfo);
  const std::atomic<bool> never{false};
  const std::atomic<bool>& stop = io.stop ? *io.stop : never;
  switch (options.command) {
    case Command::kScan: {
      std::unique_ptr<WireTrace> trace;
      if (options.trace) trace = std::make_unique<WireTrace>(io.err);
      return run_scan(options.scan, io.out, io.err, io.err_is_terminal, trace.get(), stop);
    }
    case Command::kPlot:
      return plot_rounds(options.plot_request, io.err);
    case Command::kEvents:
      return list_events(options.events_request, io.out, io.err);
    case Command::kReport:
      return report_energy(options.report_request, io.out, io.err);
    case Command::kSimulateHistory: {
      const Plugin plugin = Plugin::load(options.plugin_path.empty() ? default_plugin_path() : options.plugin_path);
      SimulateRequest request = options.simulate;
      request.settings = !options.settings_path.empty() ? load_settings(options.settings_path, io.err)
                         : options.common_settings      ? *options.common_settings
                                                        : default_settings();
      return simulate_history(plugin, request, io.err);
    }
    case Command::kExport: {
      if (!export_needs_plugin(options.export_request.format))
        return export_rounds(nullptr, options.export_request, io.out, io.err);
      const Plugin plugin = Plugin::load(options.plugin_path.empty() ? default_plugin_path() : options.plugin_path);
      return export_rounds(&plugin, options.export_request, io.out, io.err);
    }
    case Command::kDecode: {
      const Plugin plugin = Plugin::load(options.plugin_path.empty() ? default_plugin_path() : options.plugin_path);
      return decode_files(plugin, options.decode_files, options.decode_format, io.out, io.err);
    }
    case Command::kHaForget:
      return mqtt::forget_meters(options.ha_forget, io.out, io.err);
    case Command::kPoll:
      break;
  }
  const Plugin plugin = Plugin::load(options.plugin_path.empty() ? default_plugin_path() : options.plugin_path);
  return poll_until_done(plugin, options, io, stop, reload);
}

}  // namespace

int run_host(int argc, const char* const* argv, const RunnerIo& io) {
  const CommandLine command_line = parse_command_line(argc, argv, io.out, io.err);
  if (!command_line.options) return command_line.exit_status;
  const std::vector<std::string> args(argv, argv + argc);
  ReloadRequest reload;
  reload.requested = io.reload;
  reload.config_path = command_line.options->config_path;
  reload.reread = [&args](std::ostream& warnings) {
    std::vector<const char*> again;
    for (const std::string& arg : args) again.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    CommandLine read = parse_command_line(static_cast<int>(again.size()), again.data(), out, err);
    // The site file's warnings (device settings), as at the start; a
    // refusal is said by the caller, with what it does about it.
    if (read.options) warnings << err.str() << std::flush;
    return read;
  };
  try {
    return run(*command_line.options, io, reload);
  } catch (const std::exception& e) {
    // A RunnerError, the simulated line's pseudo-terminal, or memory.
    note(io.err, LogLevel::kError) << e.what() << std::endl;
    return kExitFailure;
  }
}

int run_host(const std::vector<std::string>& args, const RunnerIo& io) {
  std::vector<const char*> argv{"adw300-host"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return run_host(static_cast<int>(argv.size()), argv.data(), io);
}

}  // namespace runner
