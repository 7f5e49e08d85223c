#include "runner/app/runner.h"

#include <memory>
#include <ostream>

#include "runner/app/outputs.h"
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

int poll(const Plugin& plugin, const Options& options, const RunnerIo& io, const std::atomic<bool>& stop) {
  // Each line's polling thread and each output's own thread report on
  // standard error, whole lines at a time.
  SharedStream shared_err(io.err);
  SiteLines site(options, shared_err);
  // Opened before the lines, so that a store or an address that cannot be
  // used ends the run before anything reaches a meter.
  Outputs outputs(options, site.identities(), shared_err, io);
  // The devices go before the plug-in that holds their code.
  std::vector<std::unique_ptr<PolledLine>> lines = site.open(plugin, io.err);
  std::vector<std::string> shortfalls;
  write_registers(options, lines, outputs, io.err, &shortfalls);
  site.flush_traces();
  poll_lines(lines, options.poll, outputs.pipeline(), shared_err, stop, &outputs.writes());
  // Whatever is queued is stored and printed before the counts.
  outputs.finish();
  outputs.add_shortfalls(&shortfalls);
  report_counts(lines, outputs, io.err, &shortfalls);
  for (const std::string& shortfall : shortfalls) {
    note(io.err, LogLevel::kWarning) << "exit status 1: " << shortfall << std::endl;
  }
  return shortfalls.empty() ? kExitOk : kExitIncomplete;
}

int run(const Options& options, const RunnerIo& io) {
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
      if (!export_needs_plugin(options.export_request.format)) return export_rounds(nullptr, options.export_request, io.out, io.err);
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
  return poll(plugin, options, io, stop);
}

}  // namespace

int run_host(int argc, const char* const* argv, const RunnerIo& io) {
  const CommandLine command_line = parse_command_line(argc, argv, io.out, io.err);
  if (!command_line.options) return command_line.exit_status;
  try {
    return run(*command_line.options, io);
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
