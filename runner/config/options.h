// The runner's settings, as the command line and the site file give them:
// each part is declared by the module that owns it (the line's framing in
// line/, the master's waits in bus/, the interval in polling/, each output's
// in its folder); this is where they meet.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "runner/bus/line_settings.h"
#include "runner/commands/events.h"
#include "runner/commands/export.h"
#include "runner/commands/plot.h"
#include "runner/commands/report.h"
#include "runner/commands/scan.h"
#include "runner/commands/simulate_history.h"
#include "runner/config/alarm_options.h"
#include "runner/core/listen_address.h"
#include "runner/energy/tariffs.h"
#include "runner/meter/write_request.h"
#include "runner/outputs/console/console_options.h"
#include "runner/outputs/modbus_tcp/modbus_tcp_options.h"
#include "runner/outputs/mqtt/ha_forget.h"
#include "runner/outputs/mqtt/mqtt_options.h"
#include "runner/polling/poll_loop.h"
#include "runner/stages/energy_settings.h"
#include "sim/faults.h"

namespace runner {

// A meter as the site file names it.
struct SiteMeter {
  int slave = 0;
  std::string name;
  std::optional<Json::Value> settings;  // its own device settings
  int unit = 0;                         // its Modbus TCP unit id (sites of several lines); 0: none
  std::optional<SiteAlarms> alarms;     // its own "alarms"
};

// One line to poll, whole: its port (empty: the built-in simulated meter),
// its master's settings, its meters.
struct SiteLine {
  std::string name;  // "line2" when the site file gives none
  LineSettings settings;
  bool simulated = false;                      // no port: the built-in simulated meter, as the file says
  std::optional<double> interval_s;            // none: --interval's
  std::optional<int> skip_after;               // none: --skip-after's
  std::vector<int> slaves;                     // in polling order
  std::map<int, SiteMeter> meters;             // by slave id
  std::optional<Json::Value> common_settings;  // the line's meters without settings of their own
  std::optional<SiteAlarms> alarms;            // the line's "alarms"
};

// --store FILE and --store-keep DAYS.
struct StoreOptions {
  std::string path;  // empty: no store
  std::optional<double> keep_days;
};

// The built-in simulated meter (no --port).
struct SimOptions {
  // This many lines, each on a pseudo-terminal of its own with every --slave on it.
  int lines = 1;
  bool static_values = false;
  std::vector<sim::FaultSwitch> faults;
  // Replies paced at the line's rate, the first byte this many ms after the
  // request; none: as fast as the pseudo-terminal carries them.
  std::optional<double> pace_ms;
};

enum class Command { kPoll, kDecode, kScan, kExport, kPlot, kHaForget, kEvents, kReport, kSimulateHistory };

struct Options {
  Command command = Command::kPoll;
  std::string plugin_path;    // empty: libadw300.so beside the executable
  std::string settings_path;  // empty: the site file's or the plug-in's default
  std::string config_path;    // --config: the site file

  // The lines to poll. With one line the command line's options may change
  // what the site file gives; a site file of several lines gives each whole.
  LineSettings line;
  std::string line_name;  // from the site file
  std::vector<int> slaves{1};
  std::map<int, SiteMeter> site_meters;        // by slave id
  std::optional<Json::Value> common_settings;  // the meters without settings of their own
  std::vector<SiteLine> site_lines;            // several lines, each whole
  std::string site_port_missing;               // a site file's one line has neither a port nor "simulated": why
  PollPlan poll;
  SimOptions sim;

  // What happens before and during polling, and where rounds go.
  std::vector<WriteRequest> writes;
  ConsoleOptions console;
  std::string history_path;
  StoreOptions store;
  std::optional<ListenAddress> listen;  // the HTTP server; none: off
  mqtt::MqttOptions mqtt;
  modbus_tcp::ModbusTcpOptions modbus_tcp;
  std::string log_path;  // where the plug-in's diagnostic lines go (--log); empty: nowhere, or with -v standard error
  bool quiet = false;    // -q: the runner's notes only when they warn or fail
  bool verbose = false;  // -v: the plug-in's diagnostic lines on standard error
  AlarmOptions alarms;
  bool trace = false;  // every frame on standard error
  // Demand (the live outputs and reports) and the tariffs (reports).
  EnergySettings energy;
  std::optional<energy::TariffTable> tariffs;

  // The commands.
  std::vector<std::string> decode_files;
  OutputFormat decode_format = OutputFormat::kJson;
  ExportRequest export_request;
  PlotRequest plot_request;
  EventsRequest events_request;
  ReportRequest report_request;
  SimulateRequest simulate;
  ScanRequest scan;
  mqtt::HaForgetRequest ha_forget;
};

// Options to run with, or the status to exit with at once (0 after --help;
// 2 for bad arguments or a bad site file, with a one-line message on err).
struct CommandLine {
  std::optional<Options> options;
  int exit_status = 0;
  std::string error;  // the message said on err when there are no options (not after --help)
};

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace runner
