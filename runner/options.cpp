/*
 * Turns the command line into Options for one of several modes: polling, or the decode, export,
 * plot or scan subcommands. A site file named by --config is read first, so values given on the
 * command line then overwrite it. The CLI11 validators call the same parse functions that convert
 * the values after parsing, so those conversions can dereference their results. The result carries
 * either the options or the exit status for help, version or an error.
 */
#include "runner/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <modbus.h>

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cmath>

#include "adw300/control_codes.h"
#include "line/line_options.h"
#include "runner/iso_time.h"
#include "runner/log_line.h"
#include "runner/runner_error.h"
#include "runner/site_config.h"
#include "version/version.h"

namespace runner {

namespace {

// A --write becomes one request to the plug-in (code 210), which takes as many
// registers as one Modbus write carries.
static_assert(kMaxWriteRegisters == MODBUS_MAX_WRITE_REGISTERS);
// The highest register a 16-bit Modbus address can name.
constexpr long kMaxRegister = 0xFFFF;
// A gateway carries up to eight RS-485 ports; a few times that still runs.
constexpr int kMaxSimLines = 64;
// Far beyond any run; keeps the count inside an int.
constexpr long kMaxRounds = 1000000000;
// The seconds in one day.
constexpr double kMaxIntervalS = 86400;

// A whole number, decimal or 0x-prefixed hex, with no sign and nothing after it.
bool parse_number(const std::string& text, long max, long* out) {
  // Hex needs a digit after "0x". "0x" alone is read as decimal and fails on the 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Signs, spaces and any other character fail here, so strtol only ever sees digits.
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return false;
  errno = 0;
  const long value = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
  // strtol sets errno on a value beyond long; "0x10000" with max 0xFFFF fails on the max.
  if (errno != 0 || value > max) return false;
  *out = value;
  return true;
}

std::string seconds_error(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  // The whole text must be a finite number: "1.5" passes, while "1.5s", "", "inf" and "nan" fail.
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
    return "'" + text + "' is not a number of seconds";
  if (value < 0) return "'" + text + "' is negative; give 0 or more seconds";
  if (value > kMaxIntervalS) return "'" + text + "' is more than a day";
  // An empty string tells CLI11 the value is accepted.
  return "";
}

// Comma-separated values, each checked by `check`.
std::string list_error(const std::string& text, std::string (*check)(const std::string&)) {
  std::istringstream items(text);
  std::string item;
  bool any = false;
  // getline gives no item for "", hence "lists nothing". "9600," yields just "9600", while ",9600"
  // yields an empty first item that check sees.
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
  for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
  return items;
}

// The site file comes first, so that the options given on the command line
// win over it: found by hand before the command line is parsed.
std::optional<std::string> config_argument(int argc, const char* const* argv) {
  std::optional<std::string> path;
  // Every argument is scanned, so the last --config wins. A trailing "--config" with no value is
  // left for CLI11 to report.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--config" && i + 1 < argc) path = argv[++i];
    // 9 is the length of "--config=".
    if (arg.rfind("--config=", 0) == 0) path = arg.substr(9);
  }
  return path;
}

// `--plugin NAME` for a file in the current directory: dlopen would look for
// NAME on the library path instead.
std::string plugin_as_meant(const std::string& path) {
  struct stat st {};
  // Only a bare name that exists as a file gets "./". Paths with a slash, and names not found, are
  // passed on unchanged.
  if (path.empty() || path.find('/') != std::string::npos || ::stat(path.c_str(), &st) != 0) return path;
  return "./" + path;
}

void write_error(const std::string& arg, std::string* error, const std::string& why) {
  if (error) *error = "'" + arg + "': " + why;
}

std::string check_time(const std::string& text) {
  // Empty means valid to CLI11.
  return parse_iso_time(text) ? std::string()
                              : "'" + text + "' is not an ISO 8601 time (2026-12-01, 2026-12-01T08:00, ...Z, ...+01:00)";
}

// --store, --slave, --name, --from and --to of export and plot.
struct StoreArgs {
  std::string store;
  int slave = 0;
  std::string name;
  std::string from;
  std::string to;
};

void add_store_selection(CLI::App& command, StoreArgs& args, bool slave_required) {
  command.add_option("--store", args.store, "the store (an SQLite file written with --store)")->required();
  // 1 to 247 are the Modbus slave addresses.
  auto* slave = command.add_option("--slave", args.slave, "the meter's slave id")->check(CLI::Range(1, 247));
  // plot needs one meter by slave id; export may pick by slave or by name, but not both.
  if (slave_required) {
    slave->required();
  } else {
    command.add_option("--name", args.name, "the meter's name")->excludes(slave);
  }
  command.add_option("--from", args.from, "rounds received at or after this time (ISO 8601; no zone: local time)")
      ->check(check_time);
  command.add_option("--to", args.to, "rounds received before this time (ISO 8601)")->check(check_time);
}

RoundFilter round_filter(const CLI::App& command, const StoreArgs& args) {
  RoundFilter filter;
  // count tells whether --slave was given, since args.slave defaults to 0.
  if (command.count("--slave") > 0) filter.slave = args.slave;
  // plot has no --name option, so the lookup returns null there.
  if (command.get_option_no_throw("--name") && command.count("--name") > 0) filter.name = args.name;
  // check_time has already accepted both times, so these parses succeed.
  if (!args.from.empty()) filter.from_ms = parse_iso_time(args.from);
  if (!args.to.empty()) filter.to_ms = parse_iso_time(args.to);
  return filter;
}

template <typename T>
std::string as_validator_result(const std::optional<T>& parsed, const std::string& error) {
  // An empty string accepts the value; otherwise the error text is CLI11's message.
  return parsed ? std::string() : error;
}

}  // namespace

std::optional<WriteRequest> parse_write(const std::string& arg, std::string* error) {
  const std::size_t eq = arg.find('=');
  long reg = 0;
  // The register is the part before the first '=': "0x10=5" gives register 16.
  if (eq == std::string::npos || !parse_number(arg.substr(0, eq), kMaxRegister, &reg)) {
    write_error(arg, error, "expected REG=V or REG=V1,V2,... (decimal or 0x hex)");
    return std::nullopt;
  }
  WriteRequest request;
  request.first_register = static_cast<int>(reg);
  std::istringstream values(arg.substr(eq + 1));
  std::string text;
  // "100=1,2,3" gives three values for registers 100 to 102.
  while (std::getline(values, text, ',')) {
    long value = 0;
    if (!parse_number(text, 0xFFFF, &value)) {
      write_error(arg, error, "'" + text + "' is not a register value (0-65535 or 0x0000-0xFFFF)");
      return std::nullopt;
    }
    request.values.push_back(static_cast<uint16_t>(value));
  }
  // "100=" yields no value and fails here.
  if (request.values.empty() || request.values.size() > static_cast<std::size_t>(kMaxWriteRegisters)) {
    write_error(arg, error, "one write carries 1 to " + std::to_string(kMaxWriteRegisters) + " values");
    return std::nullopt;
  }
  // The last register written is reg + count - 1: 65534 with three values reaches 65536 and is
  // rejected.
  if (reg + static_cast<long>(request.values.size()) - 1 > kMaxRegister) {
    write_error(arg, error, "registers run past 65535");
    return std::nullopt;
  }
  return request;
}

std::optional<ListenAddress> parse_listen(const std::string& arg, std::string* error) {
  ListenAddress address;
  std::string port = arg;
  // The last colon separates the port. "[::1]:9300" gives host "::1", while "::1:9300" is rejected
  // because the host still holds a colon.
  const std::size_t colon = arg.rfind(':');
  if (colon != std::string::npos) {
    address.host = arg.substr(0, colon);
    port = arg.substr(colon + 1);
    // Longer than 2, so "[]" is not taken for an address.
    if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
      address.host = address.host.substr(1, address.host.size() - 2);
    } else if (address.host.find(':') != std::string::npos) {
      if (error) *error = "'" + arg + "': write an IPv6 address in brackets, [::1]:9300";
      return std::nullopt;
    }
  }
  long number = 0;
  // ":9300" leaves an empty host and is rejected; a bare port keeps the host ListenAddress starts
  // with.
  if (address.host.empty() || !parse_number(port, 0xFFFF, &number)) {
    if (error) *error = "'" + arg + "': expected [ADDR:]PORT, PORT 0-65535";
    return std::nullopt;
  }
  address.port = static_cast<int>(number);
  return address;
}

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  // Read before CLI11 parses, so options given on the command line replace what the file set.
  if (const auto config = config_argument(argc, argv)) {
    options.config_path = *config;
    try {
      // A bad site file ends parsing with one noted line and a failure status.
      apply_site_config(*config, options, err);
    } catch (const RunnerError& e) {
      note(err) << e.what() << std::endl;
      return {std::nullopt, kExitFailure};
    }
  }

  CLI::App app{
      "adw300-host: runs the ADW300 plug-in against meters on a Modbus RTU line "
      "(without --port: against a built-in simulated meter)."};
  // One line per bad argument, time-stamped like the runner's other lines.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return iso_time(WallClock::now(), 6) + " adw300-host: " + e.what() + "\n";
  });
  std::string format = "json";
  std::vector<std::string> write_args;
  std::vector<std::string> fault_args;
  std::string rs485_mode;
  // A later value of an option replaces an earlier one (a script's default,
  // then the user's choice); the list options collect all of theirs.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", version::version_line("adw300-host"));
  constexpr auto kCollect = CLI::MultiOptionPolicy::TakeAll;

  app.add_option("--config", options.config_path,
                 "site file (JSON): the line, the meters with names and settings; options given here win over it");
  app.add_option("--plugin", options.plugin_path, "the plug-in to load (default: libadw300.so beside adw300-host, else the installed one)");
  app.add_option("--settings", options.settings_path, "JSON file: the device settings and the master's keys");
  auto* port = app.add_option("--port", options.line.port, "serial device of the RS-485 line");
  line::add_line_options(app, options.line, options.slaves,
                         "slave ids of the meters on the line, polled in this order");
  line::add_whole_option(app, "--timeout-ms", options.line.timeout_ms, 1, kMaxTimeoutMs, "how long to wait for a reply");
  line::add_whole_option(app, "--settle-ms", options.line.settle_ms, 0, kMaxSettleMs,
                         "wait this long after opening the port before the first request");
  auto* rs485 =
      app.add_option("--rs485", rs485_mode, "RS-485 direction control by RTS: up (RTS high while sending) or down")
          ->check(CLI::IsMember({"up", "down"}));
  int rts_delay_us = 0;
  line::add_whole_option(app, "--rs485-delay-us", rts_delay_us, 0, kMaxRtsDelayUs,
                         "with --rs485: RTS switched this long before and after each request (default: one character)")
      ->needs(rs485);
  // CLI11 runs the check before this function, so the text is already a number between 0 and a
  // day.
  app.add_option_function<std::string>(
         "--interval", [&options](const std::string& text) { options.interval_s = std::strtod(text.c_str(), nullptr); },
         "seconds from the start of one round to the next")
      ->check(CLI::Validator([](std::string& text) { return seconds_error(text); }, "S", "seconds"))
      ->default_str("1");
  line::add_whole_option(app, "--rounds", options.rounds, 0, kMaxRounds,
                         "stop after this many rounds; 0: until SIGINT or SIGTERM");
  app.add_option("--format", format, "json: one object per line; table: for people; csv: a row per meter and round")
      ->check(CLI::IsMember({"json", "table", "csv"}))
      ->capture_default_str();
  app.add_option("--write", write_args,
                 "REG=V (code 206) or REG=V1,V2,... (code 210), decimal or 0x hex, before polling; repeatable")
      ->multi_option_policy(kCollect)
      ->check([](const std::string& arg) {
        std::string error;
        return as_validator_result(parse_write(arg, &error), error);
      });
  app.add_option("--history", options.history_path, "append every stored 177-byte record to this file");
  auto* store = app.add_option("--store", options.store_path,
                               "keep every completed round in this SQLite file (a round's line is printed once it "
                               "is stored)");
  double store_keep_days = 0;
  app.add_option("--store-keep", store_keep_days, "with --store: remove rounds received more than this many days ago")
      ->check(CLI::PositiveNumber)
      ->needs(store);
  std::string listen_arg;
  auto* listen = app.add_option("--listen", listen_arg,
                                "[ADDR:]PORT: serve /metrics, /api/meters and a status page over HTTP (read-only; "
                                "without ADDR on loopback only; port 0: any free port)")
                     ->check([](const std::string& arg) {
                       std::string error;
                       return as_validator_result(parse_listen(arg, &error), error);
                     });
  auto* log =
      app.add_option("--log", options.log_path, "write the plug-in's diagnostic lines here (default: standard error)");
  // Dropping the diagnostic lines and naming a file for them cannot go together.
  app.add_flag("-q,--quiet", options.quiet, "drop the plug-in's diagnostic lines")->excludes(log);
  app.add_flag("--trace", options.trace, "every frame on standard error, with times to the microsecond");
  app.add_flag("--raw", options.raw, "each round's registers and raw words beside its view");
  const mqtt::MqttOptionsDone mqtt_done = mqtt::add_mqtt_options(app, &options.mqtt);
  auto* sim_lines = app.add_option("--sim-lines", options.sim_lines,
                                   "built-in meter: this many lines, each polled by a thread of its own")
                        ->check(CLI::Range(1, kMaxSimLines))
                        ->capture_default_str();
  auto* sim_static = app.add_flag("--sim-static", options.sim_static, "built-in meter: serve fixed values");
  auto* sim_fault =
      app.add_option("--sim-fault", fault_args, "built-in meter: fault switch, repeatable; " + sim::fault_help())
          ->check([](const std::string& arg) {
            std::string error;
            return as_validator_result(sim::parse_fault(arg, &error), error);
          });
  double sim_pace_ms = line::PaceSettings{}.turnaround_ms;
  auto* sim_pace = line::add_pace_option(app, "--sim-pace", sim_pace_ms, "built-in meter");
  // The simulator's options make sense only without a serial port.
  sim_lines->excludes(port);
  sim_static->excludes(port);
  sim_fault->excludes(port);
  sim_pace->excludes(port);

  auto* decode = app.add_subcommand("decode", "print the records of history files");
  std::string decode_format = "json";
  decode->add_option("files", options.decode_files, "files of 177-byte records")
      ->required()
      ->multi_option_policy(kCollect);
  decode->add_option("--format", decode_format, "json: one object per record; table: for people; csv: a table")
      ->check(CLI::IsMember({"json", "table", "csv"}))
      ->capture_default_str();
  // Options of the main command given after "decode" are passed back to it.
  decode->fallthrough();

  StoreArgs export_args;
  std::string export_format = "json";
  auto* export_command = app.add_subcommand("export", "print the rounds of a store, each through the plug-in's view");
  add_store_selection(*export_command, export_args, false);
  export_command->add_option("--format", export_format, "csv, json (one object per line) or table")
      ->check(CLI::IsMember({"csv", "json", "table"}))
      ->capture_default_str();

  StoreArgs plot_args;
  auto* plot_command = app.add_subcommand("plot", "draw one meter's rounds from a store with gnuplot");
  add_store_selection(*plot_command, plot_args, true);
  plot_command->add_option("--what", options.plot_request.what, plot_quantities_help())
      ->required()
      ->check([](const std::string& what) {
        return is_plot_quantity(what) ? std::string() : "'" + what + "': one of voltage, current, power, energy";
      });
  plot_command->add_option("-o,--output", options.plot_request.output, "the chart: FILE.png or FILE.svg")
      ->required()
      ->check([](const std::string& path) {
        const auto ends = [&path](const std::string& e) {
          // The extension must follow some name, so ".png" alone is rejected.
          return path.size() > e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
        };
        return ends(".png") || ends(".svg") ? std::string() : "'" + path + "': FILE.png or FILE.svg";
      });
  auto* scan = app.add_subcommand("scan", "find the meters on a line: probe slave ids, rates and parities");
  std::string scan_slaves = "1-247";
  std::string scan_bauds = "9600";
  std::string scan_parities = "N";
  std::string scan_format = "json";
  scan->add_option("--port", options.line.port, "serial device of the RS-485 line")->required();
  scan->add_option("--slave", scan_slaves, "slave ids to probe: 1-247, 1-5,7")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string error;
            return as_validator_result(line::parse_slaves(text, &error), error);
          },
          "IDS", "slaves"))
      ->capture_default_str();
  scan->add_option("--baud", scan_bauds, "rates to probe: 9600,19200,...")
      ->check(CLI::Validator([](std::string& text) { return list_error(text, line::baud_error); }, "RATES", "bauds"))
      ->capture_default_str();
  scan->add_option("--parity", scan_parities, "parities to probe: N,E,O")
      ->check(
          CLI::Validator([](std::string& text) { return list_error(text, line::parity_error); }, "N,E,O", "parities"))
      ->capture_default_str();
  line::add_whole_option(*scan, "--stop-bits", options.line.stop_bits, 1, 2, "stop bits");
  int scan_timeout_ms = 0;
  auto* scan_timeout = line::add_whole_option(*scan, "--timeout-ms", scan_timeout_ms, 1, kMaxTimeoutMs,
                                              "how long to wait for each reply (default: the exchange's wire time "
                                              "+ 25 ms)")
                           ->default_str("");
  line::add_whole_option(*scan, "--settle-ms", options.line.settle_ms, 0, kMaxSettleMs,
                         "wait this long after opening the port at each setting");
  scan->add_option("--format", scan_format, "json: one object per line; table: for people")
      ->check(CLI::IsMember({"json", "table"}))
      ->capture_default_str();
  scan->fallthrough();
  // At most one subcommand; none means polling.
  app.require_subcommand(0, 1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the error, and returns 0 for help and version.
    const int status = app.exit(e, out, err);
    return {std::nullopt, status == 0 ? kExitOk : kExitFailure};
  }

  // The top-level format; each subcommand that has its own format replaces it below.
  options.format = format == "table" ? OutputFormat::kTable : format == "csv" ? OutputFormat::kCsv : OutputFormat::kJson;
  // Once the site file defines lines, per-line options on the command line are refused, except
  // under scan.
  if (!options.site_lines.empty() && !scan->parsed()) {
    // Which line would a --port or a --slave be for? Each line is whole in
    // the file; --interval alone is for every line.
    for (const char* name : {"--port", "--baud", "--parity", "--data-bits", "--stop-bits", "--slave", "--timeout-ms",
                             "--settle-ms", "--rs485", "--rs485-delay-us", "--sim-lines"}) {
      if (app.count(name) == 0) continue;
      note(err) << name << ": the site file " << options.config_path << " names "
                << options.site_lines.size() << " lines; give each line's settings in the file" << std::endl;
      return {std::nullopt, kExitFailure};
    }
    if (app.count("--interval") > 0) {
      // Removes each site line's own interval, so the --interval given here is the only one left.
      for (SiteLine& line : options.site_lines) line.interval_s.reset();
    }
  }
  // The direction settings are set only when --rs485 was given; the delay stays 0 if
  // --rs485-delay-us is absent.
  if (rs485->count() > 0) options.line.rs485 = Rs485Settings{rs485_mode == "up", rts_delay_us};
  // Each value passed the same parse in its validator, so dereferencing is sound.
  for (const std::string& arg : write_args) options.writes.push_back(*parse_write(arg));
  for (const std::string& arg : fault_args) options.sim_faults.push_back(*sim::parse_fault(arg));
  if (sim_pace->count() > 0) options.sim_pace_ms = sim_pace_ms;
  if (listen->count() > 0) options.listen = parse_listen(listen_arg);
  // Done after both the site file and the command line may have set the path.
  options.plugin_path = plugin_as_meant(options.plugin_path);

  if (decode->parsed()) {
    options.command = Command::kDecode;
    options.format = decode_format == "csv"     ? OutputFormat::kCsv
                     : decode_format == "table" ? OutputFormat::kTable
                                                : OutputFormat::kJson;
  } else if (scan->parsed()) {
    options.command = Command::kScan;
    options.format = scan_format == "table" ? OutputFormat::kTable : OutputFormat::kJson;
    // Already validated; the empty fallback is never reached for a value that passed.
    options.slaves = line::parse_slaves(scan_slaves).value_or(std::vector<int>{});
    options.scan.bauds.clear();
    for (const std::string& baud : split(scan_bauds)) options.scan.bauds.push_back(static_cast<int>(line::whole_value(baud)));
    options.scan.parities.clear();
    // The first character of each parity, each one checked by parity_error.
    for (const std::string& parity : split(scan_parities)) options.scan.parities.push_back(parity[0]);
    if (scan_timeout->count() > 0) options.scan.timeout_ms = scan_timeout_ms;
  }
  // Finishes the MQTT options, which depend on what the parse counted.
  mqtt_done(app, &options.mqtt);
  // --store-keep needs --store, and the value is copied only when both were given.
  if (store->count() > 0 && app.get_option("--store-keep")->count() > 0) options.store_keep_days = store_keep_days;
  if (export_command->parsed()) {
    options.export_store = true;
    options.export_request.store_path = export_args.store;
    options.export_request.filter = round_filter(*export_command, export_args);
    options.export_request.format = export_format == "csv"     ? ExportFormat::kCsv
                                    : export_format == "table" ? ExportFormat::kTable
                                                               : ExportFormat::kJson;
  }
  if (plot_command->parsed()) {
    options.plot = true;
    options.plot_request.store_path = plot_args.store;
    options.plot_request.filter = round_filter(*plot_command, plot_args);
  }
  return {std::move(options), kExitOk};
}

}  // namespace runner
