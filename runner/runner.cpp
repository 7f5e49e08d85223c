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
#include "runner/rtu_line.h"
#include "runner/runner_error.h"
#include "runner/settings.h"
#include "runner/store.h"
#include "runner/store_rounds.h"
#include "runner/store_writer.h"
#include "sim/simulated_line.h"

namespace runner {

namespace {

int run(const Options& options, const RunnerIo& io) {
  if (!options.log_path.empty()) {
    if (!io.log_diagnostics_to) throw RunnerError("--log is not available here");
    const std::string error = io.log_diagnostics_to(options.log_path);
    if (!error.empty()) throw RunnerError("cannot open log file " + options.log_path + ": " + error);
  }

  const Plugin plugin = Plugin::load(options.plugin_path.empty() ? default_plugin_path() : options.plugin_path);
  if (options.decode) return decode_files(plugin, options.decode_files, io.out, io.err);
  if (options.export_store) return export_rounds(plugin, options.export_request, io.out, io.err);
  if (options.plot) return plot_rounds(plugin, options.plot_request, io.err);

  const Json::Value settings =
      options.settings_path.empty() ? default_settings() : load_settings(options.settings_path);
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
    if (options.sim_pace_ms) config.pace = line::PaceSettings{line::serial_line(line_settings), *options.sim_pace_ms};
    simulated = std::make_unique<sim::SimulatedLine>(config);
    line_settings.port = simulated->path();
  }
  RtuLine line(line_settings);

  Printer printer(io.out, options.format);
  // With a store, the polling thread and the store's writer both report on
  // standard error, each through a stream of its own.
  SharedStream shared_err(io.err);
  LineStream poll_err(shared_err);
  LineStream writer_err(shared_err);
  std::unique_ptr<StoreWriter> writer;
  std::unique_ptr<StoreRounds> store_rounds;
  if (store) {
    StoreWriterPlan plan;
    plan.keep_days = options.store_keep_days;
    writer = std::make_unique<StoreWriter>(std::move(store), plan, writer_err);
    store_rounds = std::make_unique<StoreRounds>(*writer, printer);
  }

  // The devices go before the plug-in that holds their code (and before the
  // taps their observer pointers point at).
  std::vector<std::unique_ptr<Meter>> meters;
  for (int slave : options.slaves) {
    HostObserver* observer = history.get();
    if (store_rounds) observer = store_rounds->tap_for(slave, observer);
    meters.push_back(std::make_unique<Meter>(plugin.create_device(), slave, observer));
    meters.back()->init(meter_settings(settings, slave));
  }

  // After the devices: the bridge's last words name them.
  std::unique_ptr<mqtt::MqttBridge> mqtt;
  if (!options.mqtt.url.empty()) {
    std::vector<mqtt::MeterIdentity> identities;
    for (int slave : options.slaves) identities.push_back({slave, mqtt::meter_name(options.mqtt.meter_name, slave)});
    mqtt = std::make_unique<mqtt::MqttBridge>(options.mqtt, std::move(identities), io.err);
  }
  for (const WriteRequest& write : options.writes) {
    for (auto& meter : meters) printer.write_result(meter->slave(), write, meter->write(line, write, io.err));
  }
  PrintRounds print_rounds(printer);
  RoundSink& sink = store_rounds ? static_cast<RoundSink&>(*store_rounds) : print_rounds;
  std::ostream& err = store_rounds ? static_cast<std::ostream&>(poll_err) : io.err;
  const std::atomic<bool> never{false};
  poll_meters(meters, line, {options.interval_s, options.rounds}, sink, err, io.stop ? *io.stop : never, mqtt.get());
  if (mqtt) mqtt->finish();
  if (writer) {
    // Whatever is queued is stored (and printed) before the counts.
    writer->finish();
    report_store_counts(*writer, io.err);
  }

  for (const auto& meter : meters) {
    io.err << "adw300-host: slave " << meter->slave() << ": rounds completed " << meter->rounds_completed()
           << ", abandoned " << meter->rounds_abandoned() << "; errors: " << meter->errors().summary() << std::endl;
  }
  return kExitOk;
}

}  // namespace

int run_host(int argc, const char* const* argv, const RunnerIo& io) {
  const CommandLine command_line = parse_command_line(argc, argv, io.out, io.err);
  if (!command_line.options) return command_line.exit_status;
  try {
    return run(*command_line.options, io);
  } catch (const RunnerError& e) {
    io.err << "adw300-host: " << e.what() << std::endl;
    return kExitFailure;
  } catch (const std::exception& e) {
    // The simulated line's pseudo-terminal, or memory.
    io.err << "adw300-host: " << e.what() << std::endl;
    return kExitFailure;
  }
}

int run_host(const std::vector<std::string>& args, const RunnerIo& io) {
  std::vector<const char*> argv{"adw300-host"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return run_host(static_cast<int>(argv.size()), argv.data(), io);
}

}  // namespace runner
