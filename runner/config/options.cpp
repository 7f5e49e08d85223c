/*
 * Turns the program's arguments into Options. The site file named by --config is found by hand and
 * applied first; then CommandLineBuilder registers each option group and subcommand with CLI11,
 * writing straight into Options or into strings the builder holds, and CLI11 parses the arguments
 * over the file's values. finish() then converts those strings, picks the command from the
 * subcommand that was parsed, checks the combinations CLI11 cannot express (site lines against
 * one-line options, time ranges, timeouts, energy settings), and ends with the alarm options.
 * parse_command_line returns the Options, or no Options with an exit status and the message.
 */
#include "runner/config/options.h"

#include <sys/stat.h>

#include <sstream>

#include <CLI/CLI.hpp>

#include "line/line_options.h"
#include "runner/config/alarm_config.h"
#include "runner/config/site_config.h"
#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/core/time_text.h"
#include "runner/energy/period.h"
#include "runner/meter/meter_exchanges.h"
#include "version/version.h"

namespace runner {

namespace {

// A gateway carries up to eight RS-485 ports; a few times that still runs.
constexpr int kMaxSimLines = 64;
// Repeatable options collect every value, overriding the TakeLast default the constructor sets for
// all the others.
constexpr auto kCollect = CLI::MultiOptionPolicy::TakeAll;

// Comma-separated values, each checked by `check`.
std::string list_error(const std::string& text, std::string (*check)(const std::string&)) {
  // Stops at the first bad item. getline yields no final empty field, so "9600," checks only
  // "9600", while ",9600" checks "" first; an empty text has no items at all and is refused.
  std::istringstream items(text);
  std::string item;
  bool any = false;
  while (std::getline(items, item, ',')) {
    any = true;
    std::string error = check(item);
    if (!error.empty()) return error;
  }
  return any ? "" : "'" + text + "' lists nothing";
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream stream(text);
  // Splits exactly as list_error does, so finish() sees the same items the validator accepted.
  for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
  return items;
}

// The site file comes first, so that the options given on the command line
// win over it: found by hand before the command line is parsed.
std::optional<std::string> config_argument(int argc, const char* const* argv) {
  std::optional<std::string> path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The last --config wins, as with the other options; a trailing "--config" with no value is
    // skipped here and left for CLI11 to report.
    if (arg == "--config" && i + 1 < argc) path = argv[++i];
    // rfind at 0 is a prefix test, and 9 is the length of "--config=".
    if (arg.rfind("--config=", 0) == 0) path = arg.substr(9);
  }
  return path;
}

// `--plugin NAME` for a file in the current directory: dlopen would look for
// NAME on the library path instead.
std::string plugin_as_meant(const std::string& path) {
  struct stat st {};
  // Only a bare name that exists as a file here gains "./"; a name with a slash, an empty name, or
  // a name not found is passed on unchanged.
  if (path.empty() || path.find('/') != std::string::npos || ::stat(path.c_str(), &st) != 0) return path;
  return "./" + path;
}

std::string check_time(const std::string& text) {
  return parse_iso_time(text)
             ? std::string()
             : "'" + text + "' is not an ISO 8601 time (2026-12-01, 2026-12-01T08:00, ...Z, ...+01:00)";
}

template <typename T>
std::string as_validator_result(const std::optional<T>& parsed, const std::string& error) {
  // CLI11 takes an empty string as valid and any other string as the error to print.
  return parsed ? std::string() : error;
}

template <typename Parse>
CLI::Validator parsed_by(Parse parse) {
  // The parsed value is thrown away; finish() parses the same text again once it is known to be
  // good.
  return CLI::Validator(
      [parse](std::string& arg) {
        std::string error;
        return as_validator_result(parse(arg, &error), error);
      },
      "");
}

OutputFormat format_named(const std::string& name) {
  // Any name other than "csv" or "table" becomes JSON; the IsMember checks limit the names to
  // these three.
  return name == "csv" ? OutputFormat::kCsv : name == "table" ? OutputFormat::kTable : OutputFormat::kJson;
}

// The options that set one line's port, framing, master or meters: with a
// site file of several lines, each line's are in the file.
template <class Target, std::size_t N>
void add_flags(const line::Setting<Target> (&table)[N], std::vector<std::string>* flags) {
  for (const line::Setting<Target>& setting : table) {
    // A setting with an empty flag has no command-line option of its own.
    if (*setting.flag != '\0') flags->push_back(setting.flag);
  }
}

std::vector<std::string> one_line_flags() {
  // These set one line only, so finish() refuses them when the site file names several lines.
  std::vector<std::string> flags{"--port", "--slave", "--sim-lines"};
  add_flags(line::kPortSettings, &flags);
  add_flags(kBusSettings, &flags);
  add_flags(kRs485Settings, &flags);
  return flags;
}

// --store, --line, --slave, --name, --from and --to of export and plot.
struct StoreArgs {
  // Each store command has its own StoreArgs, so the values given to one subcommand stay apart
  // from another's.
  std::string store;
  std::string line;
  int slave = 0;
  std::string name;
  std::string from;
  std::string to;
};

// The command line, built option group by option group, each from the
// module that owns it; `finish` turns what was parsed into Options.
class CommandLineBuilder {
 public:
  // The site file has already filled `options` when this runs, so defaults shown from its fields
  // show the file's values.
  explicit CommandLineBuilder(Options& options)
      : options_(options),
        app_(
            "adw300-host: runs the ADW300 plug-in against meters on a Modbus RTU line "
            "(without --port: against a built-in simulated meter).") {
    // One line per bad argument, like the runner's other lines.
    app_.failure_message([](const CLI::App*, const CLI::Error& e) {
      std::ostringstream line;
      // Turns a CLI11 error into a single log line at error level.
      note(line, LogLevel::kError) << e.what() << '\n';
      return line.str();
    });
    // A later value of an option replaces an earlier one (a script's
    // default, then the user's choice); the list options collect all.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // --version prints this line; CLI11 reports it through exit() with status 0.
    app_.set_version_flag("--version", version::version_line("adw300-host"));
    add_general();
    add_line();
    add_outputs();
    add_simulated();
    add_decode();
    add_store_commands();
    add_energy();
    add_scan();
    // This subcommand sets its command from its own callback, so finish() has no branch for it.
    mqtt::add_ha_forget_command(app_, &options_.ha_forget, [this] { options_.command = Command::kHaForget; });
    // At most one subcommand; none means polling the line.
    app_.require_subcommand(0, 1);
  }

  CLI::App& app() { return app_; }

  // After parsing: what the options' callbacks could not set. Returns an
  // error message, or "".
  std::string finish();

 private:
  void add_general();
  void add_line();
  void add_outputs();
  void add_simulated();
  void add_decode();
  void add_store_commands();
  void add_scan();
  void add_energy();
  CLI::App* add_store_command(const char* name, const char* help, StoreArgs& args);
  static MeterChoice meter_choice(const CLI::App& command, const StoreArgs& args);
  static std::string time_range(const StoreArgs& args, RoundFilter* filter);
  std::string line_timeout_error() const;

  Options& options_;
  CLI::App app_;
  // The Option pointers are kept so finish() can ask count(), telling a given option from its
  // default.
  CLI::Option* port_ = nullptr;
  CLI::Option* rs485_ = nullptr;
  Rs485Settings rs485_settings_;
  std::string format_ = "json";
  std::vector<std::string> write_args_;
  std::vector<std::string> fault_args_;
  CLI::Option* store_keep_ = nullptr;
  double store_keep_days_ = 0;
  std::string listen_arg_;
  CLI::Option* listen_ = nullptr;
  mqtt::MqttOptionsDone mqtt_done_ = nullptr;
  // Starts at the pace default for the help text; options.sim.pace_ms takes it only when
  // --sim-pace is given.
  double sim_pace_ms_ = line::PaceSettings{}.turnaround_ms;
  CLI::Option* sim_pace_ = nullptr;
  CLI::App* decode_ = nullptr;
  std::string decode_format_ = "json";
  CLI::App* export_ = nullptr;
  StoreArgs export_args_;
  std::string export_format_ = "json";
  CLI::App* plot_ = nullptr;
  StoreArgs plot_args_;
  std::string plot_every_;
  CLI::App* events_ = nullptr;
  StoreArgs events_args_;
  std::string events_format_ = "json";
  CLI::App* report_ = nullptr;
  StoreArgs report_args_;
  std::string report_every_ = "day";
  std::string report_format_ = "table";
  CLI::App* simulate_ = nullptr;
  std::string simulate_interval_ = "1m";
  std::string simulate_slaves_ = "1";
  std::string simulate_from_;
  CLI::App* scan_ = nullptr;
  std::string scan_slaves_ = "1-247";
  std::string scan_bauds_ = "9600";
  std::string scan_parities_ = "N";
  std::string scan_format_ = "json";
  CLI::Option* scan_timeout_ = nullptr;
  int scan_timeout_ms_ = 0;
};

void CommandLineBuilder::add_general() {
  app_.add_option("--config", options_.config_path,
                  "site file (JSON): the lines, the meters with names and settings; options given here win over it");
  app_.add_option("--plugin", options_.plugin_path,
                  "the plug-in to load (default: libadw300.so beside adw300-host, else the installed one)");
  app_.add_option("--settings", options_.settings_path, "JSON file: the device settings and the master's keys");
  auto* log = app_.add_option("--log", options_.log_path,
                              "write the plug-in's diagnostic lines here (default: standard error)");
  // --quiet cannot go with --log, and --verbose with neither of them.
  auto* quiet =
      app_.add_flag("-q,--quiet", options_.quiet, "drop the runner's notes but warnings and errors")->excludes(log);
  app_.add_flag("-v,--verbose", options_.verbose, "the plug-in's diagnostic lines on standard error too")
      ->excludes(log)
      ->excludes(quiet);
  app_.add_flag("--trace", options_.trace, "every frame on standard error, with times to the microsecond");
  app_.add_option("--write", write_args_,
                  "REG=V (code 206) or REG=V1,V2,... (code 210), decimal or 0x hex, before polling; repeatable")
      ->multi_option_policy(kCollect)
      ->check(parsed_by([](const std::string& arg, std::string* error) { return parse_write(arg, error); }));
}

void CommandLineBuilder::add_line() {
  port_ = app_.add_option("--port", options_.line.port, "serial device of the RS-485 line");
  line::add_line_options(app_, options_.line, options_.slaves,
                         "slave ids of the meters on the line, polled in this order");
  // The bus settings write into the LineSettings part of options_.line; the second one's shown
  // default is the current settle time, which may come from the site file.
  const auto bus = line::add_settings(app_, kBusSettings, static_cast<LineSettings&>(options_.line));
  bus[1]->default_str(std::to_string(options_.line.settle_ms));
  // The RS-485 settings go into a builder-held struct that finish() copies into options_.line only
  // when the first of them was given; the second needs the first.
  const auto rs485 = line::add_settings(app_, kRs485Settings, rs485_settings_);
  rs485_ = rs485[0];
  rs485[1]->needs(rs485_);
  const auto poll = line::add_settings(app_, kPollSettings, options_.poll);
  // Shown defaults only; the values come from the kPollSettings table's targets in options_.poll.
  poll[0]->default_str("1");
  poll[1]->default_str("0");
  poll[2]->default_str(std::to_string(kDefaultSkipAfter));
}

void CommandLineBuilder::add_outputs() {
  app_.add_option("--format", format_, "json: one object per line; table: for people; csv: a row per meter and round")
      ->check(CLI::IsMember({"json", "table", "csv"}))
      ->capture_default_str();
  app_.add_flag("--raw", options_.console.raw, "each round's registers and raw words beside its values");
  app_.add_flag("--bom", options_.console.bom, "--format csv: a UTF-8 byte order mark first, for spreadsheets");
  app_.add_option("--history", options_.history_path, "append every stored 177-byte record to this file");
  auto* store = app_.add_option("--store", options_.store.path,
                                "keep every completed round in this SQLite file (a round's line is printed once it "
                                "is stored)");
  // Copied into options_.store only when given, leaving its own default otherwise; it needs
  // --store.
  store_keep_ = app_.add_option("--store-keep", store_keep_days_,
                                "with --store: remove rounds received more than this many days ago")
                    ->check(CLI::PositiveNumber)
                    ->needs(store);
  // Validated here and parsed again in finish().
  listen_ = app_.add_option("--listen", listen_arg_,
                            "[ADDR:]PORT: serve /metrics, /api/meters and a status page over HTTP (read-only; "
                            "without ADDR on loopback only; port 0: any free port)")
                ->check(parsed_by([](const std::string& arg, std::string* error) { return parse_listen(arg, error); }));
  // The returned callback completes the MQTT options after parsing; finish() calls it.
  mqtt_done_ = mqtt::add_mqtt_options(app_, &options_.mqtt);
  line::add_settings(app_, modbus_tcp::kModbusTcpSettings, options_.modbus_tcp);
  add_alarm_options(app_, &options_.alarms);
}

void CommandLineBuilder::add_simulated() {
  auto* lines = app_.add_option("--sim-lines", options_.sim.lines,
                                "built-in meter: this many lines, each polled by a thread of its own")
                    ->check(CLI::Range(1, kMaxSimLines))
                    ->capture_default_str();
  auto* fixed = app_.add_flag("--sim-static", options_.sim.static_values, "built-in meter: serve fixed values");
  auto* fault =
      app_.add_option("--sim-fault", fault_args_, "built-in meter: fault switch, repeatable; " + sim::fault_help())
          ->check(parsed_by([](const std::string& arg, std::string* error) { return sim::parse_fault(arg, error); }));
  sim_pace_ = line::add_pace_option(app_, "--sim-pace", sim_pace_ms_, "built-in meter");
  // Every built-in meter option excludes --port, because with a port the line's real meters are
  // polled.
  for (CLI::Option* option : {lines, fixed, fault, sim_pace_}) option->excludes(port_);
}

void CommandLineBuilder::add_decode() {
  decode_ = app_.add_subcommand("decode", "print the records of history files");
  decode_->add_option("files", options_.decode_files, "files of 177-byte records")
      ->required()
      ->multi_option_policy(kCollect);
  decode_->add_option("--format", decode_format_, "json: one object per record; table: for people; csv: a table")
      ->check(CLI::IsMember({"json", "table", "csv"}))
      ->capture_default_str();
  // Lets the main options (-q, -v, ...) follow the subcommand.
  decode_->fallthrough();
}

CLI::App* CommandLineBuilder::add_store_command(const char* name, const char* help, StoreArgs& args) {
  CLI::App* command = app_.add_subcommand(name, help);
  command->add_option("--store", args.store, "the store (an SQLite file written with --store)")->required();
  command->add_option("--name", args.name, "the meter by its name");
  command->add_option("--line", args.line, "the meter by its line (with --slave)");
  command->add_option("--slave", args.slave, "the meter by its slave id (with --line where slave ids repeat)")
      ->check(CLI::Range(line::kLowestSlave, line::kHighestSlave));
  command->add_option("--from", args.from, "rounds received at or after this time (ISO 8601; no zone: local time)")
      ->check(check_time);
  command->add_option("--to", args.to, "rounds received before this time (ISO 8601)")->check(check_time);
  // The general options (-q, -v) after the command too.
  command->fallthrough();
  return command;
}

void CommandLineBuilder::add_store_commands() {
  export_ = add_store_command("export", "print the rounds of a store", export_args_);
  export_->add_option("--format", export_format_, "csv, json (one object per line) or table")
      ->check(CLI::IsMember({"csv", "json", "table"}))
      ->capture_default_str();
  export_->add_flag("--bom", options_.export_request.bom, "CSV: a UTF-8 byte order mark first, for spreadsheets");

  plot_ = add_store_command("plot", "draw one meter's rounds from a store with gnuplot", plot_args_);
  plot_->add_option("--what", options_.plot_request.what, plot_quantities_help())
      ->required()
      ->check([](const std::string& what) {
        return is_plot_quantity(what) ? std::string() : "'" + what + "': one of voltage, current, power, energy";
      });
  plot_
      ->add_option("--every", plot_every_,
                   "energy: bars per hour, day or month (15m, week ...); default: by the time drawn")
      ->check(parsed_by([](const std::string& text, std::string* error) { return energy::parse_period(text, error); }));
  plot_->add_option("-o,--output", options_.plot_request.output, "the chart: FILE.png or FILE.svg")
      ->required()
      ->check([](const std::string& path) {
        const auto ends = [&path](const std::string& e) {
          // The path must be longer than the extension, so ".png" alone is refused.
          return path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
        };
        return ends(".png") || ends(".svg") ? std::string() : "'" + path + "': FILE.png or FILE.svg";
      });

  events_ = add_store_command("events", "print what happened to the meters of a store (alarms raised and cleared)",
                              events_args_);
  // events reuses the store command's --from and --to with help text about events instead of
  // rounds.
  events_->get_option("--from")->description("events at or after this time (ISO 8601; no zone: local time)");
  events_->get_option("--to")->description("events before this time (ISO 8601)");
  events_->add_option("--format", events_format_, "json (one object per line) or table")
      ->check(CLI::IsMember({"json", "table"}))
      ->capture_default_str();
}

void CommandLineBuilder::add_energy() {
  // The energy settings are added both here and on report, writing the same fields, so they may
  // come before or after "report".
  line::add_settings(app_, kEnergySettings, options_.energy);

  report_ =
      add_store_command("report",
                        "energy per meter and period from a store: imported and exported energy, maximum "
                        "demand, power factor, coverage, per tariff; every meter of the store unless one is chosen",
                        report_args_);
  ReportRequest& report = options_.report_request;
  report_->get_option("--from")->description("the first period starts here (ISO 8601; no zone: local time)");
  report_->get_option("--to")->description("the last period ends here (ISO 8601)");
  report_->add_option("--every", report_every_, "the periods: 15m, 1h, day, week, month or a duration (2h, 3d)")
      ->check(parsed_by([](const std::string& text, std::string* error) { return energy::parse_period(text, error); }))
      ->capture_default_str();
  line::add_settings(*report_, kEnergySettings, options_.energy);
  report_->add_option("--format", report_format_, "table: for people; csv and json (one object per line): every column")
      ->check(CLI::IsMember({"csv", "json", "table"}))
      ->capture_default_str();
  report_->add_flag("--bom", report.bom, "CSV: start with a UTF-8 byte order mark (for spreadsheets)");
  // --config (the tariffs) and the general options after the command too.
  report_->fallthrough();

  simulate_ = app_.add_subcommand("simulate-history",
                                  "write days of rounds of simulated meters with a daily load profile into a store, "
                                  "through the plug-in, on a simulated clock");
  SimulateRequest& simulate = options_.simulate;
  simulate_->add_option("--store", simulate.store_path, "the store to write (made when it is not there)")->required();
  simulate_->add_option("--days", simulate.days, "this many days of rounds")
      ->check(CLI::Range(1, kMaxSimulatedDays))
      ->capture_default_str();
  // Kept as text and converted in finish(), where the check has already passed.
  simulate_->add_option("--interval", simulate_interval_, "one round per meter this often (a duration: 1m, 15m, 30s)")
      ->check(
          parsed_by([](const std::string& text, std::string* error) { return energy::parse_duration_ms(text, error); }))
      ->capture_default_str();
  // A list of slave ids, kept as text until finish().
  simulate_->add_option("--slave", simulate_slaves_, "the simulated meters' slave ids: 1-32, 1,3,5")
      ->check(parsed_by([](const std::string& text, std::string* error) { return line::parse_slaves(text, error); }))
      ->capture_default_str();
  simulate_
      ->add_option("--from", simulate_from_,
                   "the first round (ISO 8601; no zone: local time); default: local midnight DAYS days ago")
      ->check(check_time);
  simulate_->fallthrough();
}

void CommandLineBuilder::add_scan() {
  scan_ = app_.add_subcommand("scan", "find the meters on a line: probe slave ids, rates and parities");
  ScanRequest& scan = options_.scan;
  scan_->add_option("--port", scan.line.port, "serial device of the RS-485 line")->required();
  scan_->add_option("--slave", scan_slaves_, "slave ids to probe: 1-247, 1-5,7")
      ->check(parsed_by([](const std::string& text, std::string* error) { return line::parse_slaves(text, error); }))
      ->capture_default_str();
  scan_->add_option("--baud", scan_bauds_, "rates to probe: 9600,19200,...")
      ->check(CLI::Validator([](std::string& text) { return list_error(text, line::baud_error); }, "RATES", "bauds"))
      ->capture_default_str();
  scan_->add_option("--parity", scan_parities_, "parities to probe: N,E,O")
      ->check(
          CLI::Validator([](std::string& text) { return list_error(text, line::parity_error); }, "N,E,O", "parities"))
      ->capture_default_str();
  line::add_whole_option(*scan_, "--stop-bits", scan.line.stop_bits, 1, 2, "stop bits");
  // The shown default is blanked, and scan.timeout_ms is set only when the option is given, so the
  // scan keeps its reply-time based default otherwise.
  scan_timeout_ = line::add_whole_option(*scan_, "--timeout-ms", scan_timeout_ms_, 1, kMaxTimeoutMs,
                                         "how long to wait for each reply (default: the exchange's wire time + 25 ms)")
                      ->default_str("");
  line::add_whole_option(*scan_, "--settle-ms", scan.line.settle_ms, 0, kMaxSettleMs,
                         "wait this long after opening the port at each setting");
  scan_->add_option("--format", scan_format_, "json: one object per line; table: for people")
      ->check(CLI::IsMember({"json", "table"}))
      ->capture_default_str();
  scan_->fallthrough();
}

MeterChoice CommandLineBuilder::meter_choice(const CLI::App& command, const StoreArgs& args) {
  MeterChoice choice;
  // count() tells a given option from an unset one, so slave 0 or an empty name never stands for
  // "any".
  if (command.count("--line") > 0) choice.line = args.line;
  if (command.count("--slave") > 0) choice.slave = args.slave;
  if (command.count("--name") > 0) choice.name = args.name;
  return choice;
}

std::string CommandLineBuilder::time_range(const StoreArgs& args, RoundFilter* filter) {
  // The texts passed check_time, so these parse; empty means no bound.
  if (!args.from.empty()) filter->from_ms = parse_iso_time(args.from);
  if (!args.to.empty()) filter->to_ms = parse_iso_time(args.to);
  // Equal bounds pass here; report refuses them on its own.
  if (filter->from_ms && filter->to_ms && *filter->from_ms > *filter->to_ms) {
    return "--from " + args.from + " comes after --to " + args.to;
  }
  return "";
}

// A timeout too short for the longest reply at its line's rate, once each
// line's settings are whole: the timeout and the rate may come from the
// command line, the site file or both. Named where the timeout was given.
std::string CommandLineBuilder::line_timeout_error() const {
  const auto site_place = [this](std::size_t index) {
    return options_.config_path + ": lines[" + std::to_string(index) + "].timeout_ms: ";
  };
  if (options_.site_lines.empty()) {
    const std::string error = timeout_error(options_.line, kMeterExchanges);
    if (error.empty()) return "";
    // One line: blamed on --timeout-ms when that option was given or there is no site file,
    // otherwise on the file's first line.
    return (app_.count("--timeout-ms") > 0 || options_.config_path.empty() ? "--timeout-ms: " : site_place(0)) + error;
  }
  for (std::size_t i = 0; i < options_.site_lines.size(); ++i) {
    const std::string error = timeout_error(options_.site_lines[i].settings, kMeterExchanges);
    // Only the first line whose timeout is too short is named.
    if (!error.empty()) return site_place(i) + error;
  }
  return "";
}

std::string CommandLineBuilder::finish() {
  options_.console.format = format_named(format_);
  // An unset variable in a service file must not poll the simulated meter.
  if (port_->count() > 0 && options_.line.port.empty()) {
    return "--port: '' names no serial port (leave --port out to poll the built-in simulated meter)";
  }
  // The site file's lines are for polling; the commands take from it only
  // what they need (a report its tariffs), and their --slave is a meter's.
  const bool polling = app_.get_subcommands().empty();
  // The site file's message about its missing port applies only when polling and no --port was
  // given.
  if (!options_.site_port_missing.empty() && options_.line.port.empty() && polling) {
    return options_.site_port_missing + " (or give --port)";
  }
  if (!options_.site_lines.empty() && polling) {
    // Which line would a --port or a --slave be for? Each line is whole in
    // the file; --interval and --skip-after alone are for every line.
    for (const std::string& name : one_line_flags()) {
      // The first such option that was given is named.
      if (app_.count(name) == 0) continue;
      return name + ": the site file " + options_.config_path + " names " + std::to_string(options_.site_lines.size()) +
             " lines; give each line's settings in the file";
    }
    if (app_.count("--interval") > 0) {
      // --interval is for every line, so each line's own value from the file is cleared.
      for (SiteLine& line : options_.site_lines) line.interval_s.reset();
    }
    if (app_.count("--skip-after") > 0) {
      for (SiteLine& line : options_.site_lines) line.skip_after.reset();
    }
  }
  if (rs485_->count() > 0) options_.line.rs485 = rs485_settings_;
  // Each was validated at parse time, so the parse results are dereferenced without a check.
  for (const std::string& arg : write_args_) options_.writes.push_back(*parse_write(arg));
  for (const std::string& arg : fault_args_) options_.sim.faults.push_back(*sim::parse_fault(arg));
  if (sim_pace_->count() > 0) options_.sim.pace_ms = sim_pace_ms_;
  if (listen_->count() > 0) options_.listen = parse_listen(listen_arg_);
  if (store_keep_->count() > 0) options_.store.keep_days = store_keep_days_;
  // Applied after parsing so the site file's and the command line's plug-in path both get the same
  // treatment.
  options_.plugin_path = plugin_as_meant(options_.plugin_path);
  mqtt_done_(app_, &options_.mqtt);

  // Only the parsed subcommand's strings are converted; with no subcommand, or ha-forget, the
  // command stays as already set.
  if (decode_->parsed()) {
    options_.command = Command::kDecode;
    options_.decode_format = format_named(decode_format_);
  } else if (scan_->parsed()) {
    ScanRequest& scan = options_.scan;
    options_.command = Command::kScan;
    scan.table = scan_format_ == "table";
    // Validated at parse time; the fallback is an empty list.
    scan.slaves = line::parse_slaves(scan_slaves_).value_or(std::vector<int>{});
    scan.bauds.clear();
    // Items passed baud_error, so whole_value reads each rate.
    for (const std::string& baud : split(scan_bauds_)) scan.bauds.push_back(static_cast<int>(line::whole_value(baud)));
    scan.parities.clear();
    for (const std::string& parity : split(scan_parities_)) scan.parities.push_back(parity[0]);
    if (scan_timeout_->count() > 0) scan.timeout_ms = scan_timeout_ms_;
  } else if (export_->parsed()) {
    options_.command = Command::kExport;
    options_.export_request.store_path = export_args_.store;
    options_.export_request.meter = meter_choice(*export_, export_args_);
    options_.export_request.format = format_named(export_format_);
    // export, plot and events return here, so the energy, timeout and alarm checks below are not
    // run for them.
    return time_range(export_args_, &options_.export_request.filter);
  } else if (plot_->parsed()) {
    options_.command = Command::kPlot;
    options_.plot_request.store_path = plot_args_.store;
    options_.plot_request.meter = meter_choice(*plot_, plot_args_);
    // plot draws one meter, so it needs a --name or a --slave.
    if (!options_.plot_request.meter.any()) return "plot: give the meter by --name, or by --slave (and --line)";
    // Validated at parse time, so no error text is asked for.
    if (!plot_every_.empty()) options_.plot_request.every = energy::parse_period(plot_every_, nullptr);
    return time_range(plot_args_, &options_.plot_request.filter);
  } else if (events_->parsed()) {
    options_.command = Command::kEvents;
    options_.events_request.store_path = events_args_.store;
    const MeterChoice choice = meter_choice(*events_, events_args_);
    RoundFilter& filter = options_.events_request.filter;
    filter.line = choice.line;
    filter.slave = choice.slave;
    filter.name = choice.name;
    options_.events_request.table = events_format_ == "table";
    return time_range(events_args_, &filter);
  } else if (report_->parsed()) {
    options_.command = Command::kReport;
    ReportRequest& report = options_.report_request;
    report.store_path = report_args_.store;
    report.meter = meter_choice(*report_, report_args_);
    RoundFilter range;
    if (std::string error = time_range(report_args_, &range); !error.empty()) return error;
    // A report needs at least some time between its bounds; equal bounds are refused.
    if (range.from_ms && range.to_ms && *range.from_ms == *range.to_ms) return "report: --from must come before --to";
    // Dereferenced because the option's check passed and it has a default "day".
    report.options.every = *energy::parse_period(report_every_, nullptr);
    report.options.from_ms = range.from_ms;
    report.options.to_ms = range.to_ms;
    report.options.demand = options_.energy.demand;
    report.options.tariffs = options_.tariffs;
    report.format = format_named(report_format_);
  } else if (simulate_->parsed()) {
    options_.command = Command::kSimulateHistory;
    SimulateRequest& simulate = options_.simulate;
    simulate.interval_ms = *energy::parse_duration_ms(simulate_interval_, nullptr);
    // Validated at parse time; the fallback keeps slave 1.
    simulate.slaves = line::parse_slaves(simulate_slaves_).value_or(std::vector<int>{1});
    if (!simulate_from_.empty()) simulate.from_ms = parse_iso_time(simulate_from_);
    // A line name from the options or the site file replaces the request's "line1".
    if (!options_.line_name.empty()) simulate.line = options_.line_name;
  }
  // Reached by polling, decode, scan, report and simulate-history.
  if (std::string why = check_energy_settings(options_.energy); !why.empty()) return why;
  if (options_.command == Command::kPoll) {
    // Only polling exchanges with a line, so only then is a short timeout an error.
    std::string error = line_timeout_error();
    if (!error.empty()) return error;
  }
  // Last, so every option and the command are settled before the alarms are checked; its "" means
  // success.
  return finish_alarm_options(options_);
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  // Applied before the builder exists, so CLI11 parses the command line over the file's values and
  // the command line wins.
  if (const auto config = config_argument(argc, argv)) {
    options.config_path = *config;
    try {
      apply_site_config(*config, options, err);
    } catch (const RunnerError& e) {
      note(err, LogLevel::kError) << e.what() << std::endl;
      // A site file error ends the run before the command line is parsed.
      return {std::nullopt, kExitFailure, e.what()};
    }
  }
  CommandLineBuilder builder(options);
  try {
    builder.app().parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help, the version or the error; status 0 (help, version) is a success with
    // no message.
    const int status = builder.app().exit(e, out, err);
    return {std::nullopt, status == 0 ? kExitOk : kExitFailure, status == 0 ? "" : e.what()};
  }
  const std::string error = builder.finish();
  if (!error.empty()) {
    note(err, LogLevel::kError) << error << std::endl;
    return {std::nullopt, kExitFailure, error};
  }
  // The Options move out only when parsing and every check in finish() passed.
  return {std::move(options), kExitOk, ""};
}

}  // namespace runner
