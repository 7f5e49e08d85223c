#include "runner/runner.h"

#include <memory>
#include <ostream>

#include "runner/decode.h"
#include "runner/export.h"
#include "runner/history.h"
#include "runner/http_server.h"
#include "runner/line_stream.h"
#include "runner/log_line.h"
#include "runner/meter.h"
#include "runner/mqtt/mqtt_bridge.h"
#include "runner/options.h"
#include "runner/output.h"
#include "runner/plot.h"
#include "runner/plugin.h"
#include "runner/polled_line.h"
#include "runner/rtu_line.h"
#include "runner/runner_error.h"
#include "runner/scan.h"
#include "runner/settings.h"
#include "runner/store.h"
#include "runner/store_rounds.h"
#include "runner/store_writer.h"
#include "sim/simulated_line.h"

namespace runner {

namespace {

// Where the plug-in's diagnostic lines go: --log FILE, nowhere (--quiet), or
// standard error.
void direct_diagnostics(const Options& options, const RunnerIo& io) {
  const std::string target = options.quiet ? "/dev/null" : options.log_path;
  if (target.empty()) return;
  if (!io.log_diagnostics_to) {
    // A caller that does not own standard output (tests) keeps it.
    if (options.quiet) return;
    throw RunnerError("--log is not available here");
  }
  const std::string error = io.log_diagnostics_to(target);
  if (!error.empty()) throw RunnerError("cannot open log file " + target + ": " + error);
}

// The settings of the meters that have none of their own in the site file.
Json::Value common_settings(const Options& options, std::ostream& err) {
  if (!options.settings_path.empty()) return load_settings(options.settings_path, err);
  if (options.common_settings) return *options.common_settings;
  return default_settings();
}

// The lines to poll, each whole: those of a site file of several lines, or
// the one line of the options (--port), or without a port the simulated
// meter answering for every --slave on --sim-lines pseudo-terminals.
std::vector<SiteLine> lines_to_poll(const Options& options) {
  if (!options.site_lines.empty()) return options.site_lines;
  const int count = options.line.port.empty() ? options.sim_lines : 1;
  std::vector<SiteLine> lines(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    SiteLine& line = lines[static_cast<std::size_t>(i)];
    line.name = count == 1 && !options.line_name.empty() ? options.line_name : "line" + std::to_string(i + 1);
    line.settings = options.line;
    line.slaves = options.slaves;
    line.meters = options.site_meters;
  }
  return lines;
}

// A line without a port is served by the simulated meter, answering for each
// of its slaves. `traces`: one per line with --trace (each line's frames
// whole on `err`).
std::vector<std::unique_ptr<PolledLine>> open_lines(const Options& options, const std::vector<SiteLine>& site_lines,
                                                    SharedStream& err,
                                                    std::vector<std::unique_ptr<LineStream>>& trace_streams,
                                                    std::vector<std::unique_ptr<WireTrace>>& traces) {
  std::vector<std::unique_ptr<PolledLine>> lines;
  for (const SiteLine& site_line : site_lines) {
    std::unique_ptr<sim::SimulatedLine> simulated;
    if (site_line.settings.port.empty()) {
      sim::SimConfig config;
      config.slaves = site_line.slaves;
      config.static_values = options.sim_static;
      config.faults = options.sim_faults;
      config.listen = line::serial_line(site_line.settings);
      if (options.sim_pace_ms) config.pace = line::PaceSettings{line::serial_line(site_line.settings), *options.sim_pace_ms};
      simulated = std::make_unique<sim::SimulatedLine>(config);
    }
    WireTrace* trace = nullptr;
    if (options.trace) {
      trace_streams.push_back(std::make_unique<LineStream>(err));
      traces.push_back(std::make_unique<WireTrace>(*trace_streams.back()));
      trace = traces.back().get();
    }
    lines.push_back(std::make_unique<PolledLine>(site_line.name, site_line.settings, std::move(simulated), trace));
    if (site_line.interval_s) lines.back()->set_interval(*site_line.interval_s);
  }
  return lines;
}

std::string site_name(const SiteLine& line, int slave) {
  const auto meter = line.meters.find(slave);
  return meter == line.meters.end() ? std::string() : meter->second.name;
}

int poll(const Plugin& plugin, const Options& options, const RunnerIo& io, const std::atomic<bool>& stop) {
  const Json::Value settings = common_settings(options, io.err);
  std::unique_ptr<HistoryFile> history;
  if (!options.history_path.empty()) history = std::make_unique<HistoryFile>(options.history_path);
  // Opened (created, migrated) before the lines: a store that cannot be used
  // stops the runner at once.
  std::unique_ptr<Store> store;
  if (!options.store_path.empty()) store = std::make_unique<Store>(options.store_path, Store::Access::kWrite);

  // Each line's polling thread, the store's writer and the MQTT bridge report
  // on standard error, each through a stream of its own.
  SharedStream shared_err(io.err);
  LineStream writer_err(shared_err);
  LineStream mqtt_err(shared_err);
  // With CSV the lines for people (writes, failures, --raw) go to standard
  // error, from every line's thread.
  LineStream printer_err(shared_err);
  Printer printer(io.out, printer_err, options.format);
  // The lines' names, known before the lines are opened: the bridge goes
  // before the store's writer.
  const std::vector<SiteLine> site_lines = lines_to_poll(options);
  const bool named = site_lines.size() > 1;
  // Before the writer, which tells it of each commit, and after the store
  // file is made: with a store its table is the outbox.
  std::unique_ptr<mqtt::MqttBridge> mqtt;
  if (!options.mqtt.url.empty()) {
    // Slave ids repeat from line to line: the names of several lines' meters
    // carry the line's.
    std::string name_template = options.mqtt.meter_name;
    if (named && name_template.find("{line}") == std::string::npos) name_template = "{line}_" + name_template;
    std::vector<mqtt::MeterIdentity> identities;
    for (const SiteLine& line : site_lines) {
      for (int slave : line.slaves) {
        identities.push_back(
            {line.name, slave, mqtt::meter_name(name_template, slave, site_name(line, slave), line.name)});
      }
    }
    mqtt = std::make_unique<mqtt::MqttBridge>(options.mqtt, std::move(identities), options.store_path, mqtt_err);
  }
  std::unique_ptr<StoreWriter> writer;
  std::unique_ptr<StoreRounds> store_rounds;
  if (store) {
    StoreWriterPlan plan;
    plan.keep_days = options.store_keep_days;
    writer = std::make_unique<StoreWriter>(std::move(store), plan, writer_err);
    store_rounds = std::make_unique<StoreRounds>(*writer, printer);
    store_rounds->publish_to(mqtt.get());
  }

  // The devices go before the plug-in that holds their code (and before the
  // taps their observer pointers point at).
  std::vector<std::unique_ptr<LineStream>> trace_streams;
  std::vector<std::unique_ptr<WireTrace>> traces;
  std::vector<std::unique_ptr<PolledLine>> lines = open_lines(options, site_lines, shared_err, trace_streams, traces);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PolledLine& line = *lines[i];
    const SiteLine& site_line = site_lines[i];
    // --settings wins over the site file's; a line's own come before the
    // site's common ones.
    const Json::Value& line_settings =
        options.settings_path.empty() && site_line.common_settings ? *site_line.common_settings : settings;
    for (int slave : site_line.slaves) {
      HostObserver* observer = history.get();
      if (store_rounds) observer = store_rounds->tap_for(line.name(), slave, observer);
      line.meters().push_back(std::make_unique<Meter>(plugin.create_device(), slave, observer));
      Meter& meter = *line.meters().back();
      meter.set_line(line.name(), named);
      const auto site = site_line.meters.find(slave);
      const bool own = site != site_line.meters.end() && site->second.settings;
      meter.set_name(site_name(site_line, slave));
      meter.init(meter_settings(own ? *site->second.settings : line_settings, slave));
    }
  }
  if (store_rounds && named) store_rounds->name_meters_by_line();

  // The server starts before the writes and the first round, so that a bad
  // address ends the run before anything reaches a meter.
  std::size_t meter_count = 0;
  for (const auto& line : lines) meter_count += line->meters().size();
  SnapshotBoard board(meter_count, options.interval_s);
  std::unique_ptr<HttpServer> server;
  if (options.listen) {
    server = std::make_unique<HttpServer>(*options.listen, board);
    const bool v6 = options.listen->host.find(':') != std::string::npos;
    note(io.err) << "listening on http://" << (v6 ? "[" : "") << options.listen->host << (v6 ? "]" : "")
           << ":" << server->port() << "/" << std::endl;
  }
  std::vector<std::string> shortfalls;
  for (const WriteRequest& write : options.writes) {
    for (auto& line : lines) {
      for (auto& meter : line->meters()) {
        const WriteOutcome outcome = meter->write(line->rtu(), write, io.err);
        printer.write_result(*meter, write, outcome);
        if (!outcome.matched())
          shortfalls.push_back(meter->label() + ": the write of register " + std::to_string(write.first_register) +
                               " was not echoed as written");
      }
    }
  }
  for (auto& trace : trace_streams) trace->flush();
  PrintRounds print_rounds(printer);
  RoundSink& sink = store_rounds ? static_cast<RoundSink&>(*store_rounds) : print_rounds;
  poll_lines(lines, {options.interval_s, options.rounds, options.raw}, sink, printer, shared_err, stop, mqtt.get(),
             server ? &board : nullptr);
  server.reset();
  if (writer) {
    // Whatever is queued is stored (and printed) before the counts, and
    // before MQTT's last words.
    writer->finish();
    writer_err.flush();
    report_store_counts(*writer, io.err);
  }
  if (mqtt) mqtt->finish();
  mqtt_err.flush();

  for (const auto& line : lines) {
    for (const auto& meter : line->meters()) {
      printer.summary(*meter);
      note(io.err) << meter->label() << ": rounds completed " << meter->rounds_completed() << ", abandoned "
                   << meter->rounds_abandoned() << "; errors: " << meter->errors().summary() << std::endl;
      if (meter->rounds_completed() == 0) shortfalls.push_back(meter->label() + ": no round completed");
    }
    note(io.err) << "line " << line->name() << ": " << line->summary() << std::endl;
  }
  for (const std::string& shortfall : shortfalls) note(io.err) << "exit status 1: " << shortfall << std::endl;
  return shortfalls.empty() ? kExitOk : kExitIncomplete;
}

int run(const Options& options, const RunnerIo& io) {
  direct_diagnostics(options, io);
  std::unique_ptr<WireTrace> trace;
  if (options.trace) trace = std::make_unique<WireTrace>(io.err);
  const std::atomic<bool> never{false};
  const std::atomic<bool>& stop = io.stop ? *io.stop : never;
  if (options.command == Command::kScan)
    return run_scan(options, io.out, io.err, io.err_is_terminal, trace.get(), stop);

  const Plugin plugin = Plugin::load(options.plugin_path.empty() ? default_plugin_path() : options.plugin_path);
  if (options.command == Command::kDecode)
    return decode_files(plugin, options.decode_files, options.format, io.out, io.err);
  if (options.export_store) return export_rounds(plugin, options.export_request, io.out, io.err);
  if (options.plot) return plot_rounds(plugin, options.plot_request, io.err);
  return poll(plugin, options, io, stop);
}

}  // namespace

int run_host(int argc, const char* const* argv, const RunnerIo& io) {
  const CommandLine command_line = parse_command_line(argc, argv, io.out, io.err);
  if (!command_line.options) return command_line.exit_status;
  try {
    return run(*command_line.options, io);
  } catch (const RunnerError& e) {
    note(io.err) << e.what() << std::endl;
    return kExitFailure;
  } catch (const std::exception& e) {
    // The simulated line's pseudo-terminal, or memory.
    note(io.err) << e.what() << std::endl;
    return kExitFailure;
  }
}

int run_host(const std::vector<std::string>& args, const RunnerIo& io) {
  std::vector<const char*> argv{"adw300-host"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return run_host(static_cast<int>(argv.size()), argv.data(), io);
}

}  // namespace runner
