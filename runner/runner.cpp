#include "runner/runner.h"

#include <memory>
#include <ostream>

#include "runner/decode.h"
#include "runner/export.h"
#include "runner/history.h"
#include "runner/line_stream.h"
#include "runner/meter.h"
#include "runner/mqtt/mqtt_bridge.h"
#include "runner/options.h"
#include "runner/output.h"
#include "runner/plot.h"
#include "runner/plugin.h"
#include "runner/poll_loop.h"
#include "runner/log_line.h"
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

int poll(const Plugin& plugin, const Options& options, const RunnerIo& io, WireTrace* trace,
         const std::atomic<bool>& stop) {
  const Json::Value settings = common_settings(options, io.err);
  std::unique_ptr<HistoryFile> history;
  if (!options.history_path.empty()) history = std::make_unique<HistoryFile>(options.history_path);
  // Opened (created, migrated) before the line: a store that cannot be used
  // stops the runner at once.
  std::unique_ptr<Store> store;
  if (!options.store_path.empty()) store = std::make_unique<Store>(options.store_path, Store::Access::kWrite);

  // Without a port: the simulated meter, answering for every --slave, on a
  // pseudo-terminal of its own. Declared before the line, so it outlives it.
  LineSettings line_settings = options.line;
  std::unique_ptr<sim::SimulatedLine> simulated;
  if (line_settings.port.empty()) {
    sim::SimConfig config;
    config.slaves = options.slaves;
    config.static_values = options.sim_static;
    config.faults = options.sim_faults;
    config.listen = line::serial_line(line_settings);
    if (options.sim_pace_ms) config.pace = line::PaceSettings{line::serial_line(line_settings), *options.sim_pace_ms};
    simulated = std::make_unique<sim::SimulatedLine>(config);
    line_settings.port = simulated->path();
  }
  RtuLine line(line_settings, trace);

  std::map<int, std::string> names;
  for (const auto& site : options.site_meters) names[site.first] = site.second.name;
  Printer printer(io.out, options.format, names);
  // With a store, the polling thread and the store's writer both report on
  // standard error, each through a stream of its own.
  SharedStream shared_err(io.err);
  LineStream poll_err(shared_err);
  LineStream writer_err(shared_err);
  // Before the writer, which tells it of each commit, and after the store
  // file is made: with a store its table is the outbox.
  std::unique_ptr<mqtt::MqttBridge> mqtt;
  if (!options.mqtt.url.empty()) {
    std::vector<mqtt::MeterIdentity> identities;
    for (int slave : options.slaves) {
      const auto named = names.find(slave);
      const std::string site_name = named == names.end() ? std::string() : named->second;
      identities.push_back({slave, mqtt::meter_name(options.mqtt.meter_name, slave, site_name)});
    }
    mqtt = std::make_unique<mqtt::MqttBridge>(options.mqtt, std::move(identities), options.store_path,
                                              store ? static_cast<std::ostream&>(poll_err) : io.err);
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
  std::vector<std::unique_ptr<Meter>> meters;
  for (int slave : options.slaves) {
    HostObserver* observer = history.get();
    if (store_rounds) observer = store_rounds->tap_for(slave, observer);
    meters.push_back(std::make_unique<Meter>(plugin.create_device(), slave, observer));
    const auto site = options.site_meters.find(slave);
    const bool own = site != options.site_meters.end() && site->second.settings;
    if (site != options.site_meters.end()) meters.back()->set_name(site->second.name);
    meters.back()->init(meter_settings(own ? *site->second.settings : settings, slave));
  }

  std::vector<std::string> shortfalls;
  for (const WriteRequest& write : options.writes) {
    for (auto& meter : meters) {
      const WriteOutcome outcome = meter->write(line, write, io.err);
      printer.write_result(*meter, write, outcome);
      if (!outcome.matched())
        shortfalls.push_back("slave " + std::to_string(meter->slave()) + ": the write of register " +
                             std::to_string(write.first_register) + " was not echoed as written");
    }
  }
  PrintRounds print_rounds(printer);
  RoundSink& sink = store_rounds ? static_cast<RoundSink&>(*store_rounds) : print_rounds;
  std::ostream& err = store_rounds ? static_cast<std::ostream&>(poll_err) : io.err;
  poll_meters(meters, line, {options.interval_s, options.rounds, options.raw}, sink, printer, err, stop, mqtt.get());
  if (writer) {
    // Whatever is queued is stored (and printed) before the counts, and
    // before MQTT's last words.
    writer->finish();
    report_store_counts(*writer, io.err);
  }
  if (mqtt) mqtt->finish();

  for (const auto& meter : meters) {
    printer.summary(*meter);
    note(io.err) << "slave " << meter->slave() << ": rounds completed " << meter->rounds_completed() << ", abandoned "
                 << meter->rounds_abandoned() << "; errors: " << meter->errors().summary() << std::endl;
    if (meter->rounds_completed() == 0)
      shortfalls.push_back("slave " + std::to_string(meter->slave()) + ": no round completed");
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
  return poll(plugin, options, io, trace.get(), stop);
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
