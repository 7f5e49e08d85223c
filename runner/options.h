// The runner's command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "line/port_settings.h"
#include "runner/export.h"
#include "runner/plot.h"
#include "runner/mqtt/mqtt_options.h"
#include "sim/faults.h"

namespace runner {

enum class OutputFormat { kJson, kTable };

// --write REG=V (one register, code 206) or REG=V1,V2,... (code 210).
struct WriteRequest {
  int first_register = 0;
  std::vector<uint16_t> values;
  bool multiple() const { return values.size() > 1; }
};

std::optional<WriteRequest> parse_write(const std::string& arg, std::string* error = nullptr);

// An empty port: the built-in simulated meter on a pseudo-terminal.
struct LineSettings : line::PortSettings {
  int timeout_ms = 500;
};

struct Options {
  std::string plugin_path;    // empty: libadw300.so beside the executable
  std::string settings_path;  // empty: the plug-in's default mode
  LineSettings line;
  std::vector<int> slaves{1};
  double interval_s = 1.0;
  int rounds = 0;  // 0: until a stop is requested (SIGINT or SIGTERM)
  OutputFormat format = OutputFormat::kJson;
  std::vector<WriteRequest> writes;
  std::string history_path;
  std::string store_path;                // --store: every completed round into this SQLite file
  std::optional<double> store_keep_days;  // --store-keep: rounds received longer ago are removed
  std::string log_path;  // where the plug-in's diagnostic lines go; empty: standard error
  mqtt::MqttOptions mqtt;
  // The built-in simulated meter (no --port).
  bool sim_static = false;
  std::vector<sim::FaultSwitch> sim_faults;
  // Replies paced at the line's rate, the first byte this many ms after the
  // request; empty: as fast as the pseudo-terminal carries them.
  std::optional<double> sim_pace_ms;
  // The decode command and its files.
  bool decode = false;
  std::vector<std::string> decode_files;
  // The export and plot commands: rounds from a store.
  bool export_store = false;
  ExportRequest export_request;
  bool plot = false;
  PlotRequest plot_request;
};

// Options to run with, or the status to exit with at once (0 after --help;
// 2 for bad arguments, with the message written to err).
struct CommandLine {
  std::optional<Options> options;
  int exit_status = 0;
};

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace runner
