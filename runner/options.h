// The runner's command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "line/port_settings.h"
#include "runner/export.h"
#include "runner/plot.h"
#include "runner/mqtt/mqtt_options.h"
#include "sim/faults.h"

namespace runner {

enum class OutputFormat { kJson, kTable, kCsv };

// --write REG=V (one register, code 206) or REG=V1,V2,... (code 210);
// decimal or hex (0x0E=0x0002).
struct WriteRequest {
  int first_register = 0;
  std::vector<uint16_t> values;
  bool multiple() const { return values.size() > 1; }
};

std::optional<WriteRequest> parse_write(const std::string& arg, std::string* error = nullptr);

// Direction control of an RS-485 adapter that does not switch by itself:
// libmodbus raises (or lowers) RTS while it sends, `delay_us` before and
// after the frame.
struct Rs485Settings {
  bool rts_up = true;
  int delay_us = 0;  // 0: libmodbus's default, one character time
};

// The largest values of the line's settings, on the command line and in the
// site file alike.
constexpr int kMaxTimeoutMs = 60000;
constexpr int kMaxSettleMs = 10000;
constexpr int kMaxRtsDelayUs = 1000000;

// An empty port: the built-in simulated meter on a pseudo-terminal.
struct LineSettings : line::PortSettings {
  int timeout_ms = 500;
  // After opening the port, before the first request: adapters and meters
  // that see the line come up need a moment (mbpoll waits 20 ms too).
  int settle_ms = 20;
  std::optional<Rs485Settings> rs485;
};

// A meter as the site file names it.
struct SiteMeter {
  int slave = 0;
  std::string name;
  std::optional<Json::Value> settings;  // its own device settings
};

// One line of a site file that names several, whole: the command line
// cannot set one line's port or meters among several. (With one line the
// file sets the options below instead, and the command line can change
// them.)
struct SiteLine {
  std::string name;  // "line2" when the file gives none
  LineSettings settings;
  std::optional<double> interval_s;  // none: --interval's
  std::vector<int> slaves;            // in polling order
  std::map<int, SiteMeter> meters;    // by slave id
  std::optional<Json::Value> common_settings;  // the line's meters without settings of their own
};

enum class Command { kPoll, kDecode, kScan };

// `scan`: the combinations to probe.
struct ScanOptions {
  std::vector<int> bauds{9600};
  std::vector<char> parities{'N'};
  // Empty: the default for each rate (scan.h).
  std::optional<int> timeout_ms;
};

// --listen [ADDR:]PORT: where the HTTP server listens (port 0: any free one).
struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;
};

// ADDR may be a name, an IPv4 address or an IPv6 address in brackets;
// without it the server listens on loopback only.
std::optional<ListenAddress> parse_listen(const std::string& arg, std::string* error = nullptr);

struct Options {
  Command command = Command::kPoll;
  std::string plugin_path;    // empty: libadw300.so beside the executable
  std::string settings_path;  // empty: the site file's or the plug-in's default
  std::string config_path;    // --config: the site file
  LineSettings line;
  std::string line_name;  // from the site file
  std::vector<int> slaves{1};
  // From the site file: names and settings by slave id, and the settings of
  // the meters that have none of their own.
  std::map<int, SiteMeter> site_meters;
  std::optional<Json::Value> common_settings;
  // A site file of several lines: each line whole (the options above then
  // stand for none of them).
  std::vector<SiteLine> site_lines;
  double interval_s = 1.0;
  int rounds = 0;  // 0: until a stop is requested (SIGINT or SIGTERM)
  OutputFormat format = OutputFormat::kJson;
  std::vector<WriteRequest> writes;
  std::string history_path;
  std::string store_path;                // --store: every completed round into this SQLite file
  std::optional<double> store_keep_days;  // --store-keep: rounds received longer ago are removed
  std::string log_path;  // where the plug-in's diagnostic lines go; empty: standard error
  mqtt::MqttOptions mqtt;
  bool quiet = false;    // drop the plug-in's diagnostic lines
  bool trace = false;    // every frame on standard error
  bool raw = false;      // each round's registers beside its view
  std::optional<ListenAddress> listen;  // the HTTP server; none: off
  // The built-in simulated meter (no --port): this many lines, each on a
  // pseudo-terminal of its own with every --slave on it.
  int sim_lines = 1;
  bool sim_static = false;
  std::vector<sim::FaultSwitch> sim_faults;
  // Replies paced at the line's rate, the first byte this many ms after the
  // request; empty: as fast as the pseudo-terminal carries them.
  std::optional<double> sim_pace_ms;
  // The decode command and its files.
  std::vector<std::string> decode_files;
  // The export and plot commands: rounds from a store.
  bool export_store = false;
  ExportRequest export_request;
  bool plot = false;
  PlotRequest plot_request;
  ScanOptions scan;
};

// Options to run with, or the status to exit with at once (0 after --help;
// 2 for bad arguments or a bad site file, with a one-line message on err).
struct CommandLine {
  std::optional<Options> options;
  int exit_status = 0;
};

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace runner
