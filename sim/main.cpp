// adw300-sim: the simulated ADW300 meter as a program of its own, serving a
// serial port (--port) or a pseudo-terminal that it opens (--pty; the path to
// open goes to standard output).
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "line/line_options.h"
#include "line/modbus_context.h"
#include "line/stop_signal.h"
#include "sim/pty.h"
#include "sim/sim_server.h"
#include "version/version.h"

namespace {

int run(int argc, char** argv) {
  CLI::App app{"Simulated Acrel ADW300 meter: a Modbus RTU server for holding registers 0-99."};
  app.set_version_flag("--version", version::version_line("adw300-sim"));
  line::PortSettings port;
  bool use_pty = false;
  sim::SimConfig config;
  std::vector<std::string> fault_args;
  double turnaround_ms = line::PaceSettings{}.turnaround_ms;

  auto* port_option = app.add_option("--port", port.port, "serial device to serve");
  auto* pty_option = app.add_flag("--pty", use_pty, "open a pseudo-terminal and print the path to open");
  port_option->excludes(pty_option);
  line::add_line_options(app, port, config.slaves, "slave ids to answer for, e.g. 1,2,3");
  app.add_flag("--static", config.static_values, "serve the fixed register table instead of changing values");
  app.add_option("--fault", fault_args, "fault switch, repeatable: " + sim::fault_help())
      ->check([](const std::string& arg) {
        std::string error;
        return sim::parse_fault(arg, &error) ? std::string() : error;
      });
  auto* pace_option = line::add_pace_option(app, "--pace", turnaround_ms, "pseudo-terminal only");
  pace_option->excludes(port_option);
  try {
    app.parse(argc, argv);
    if (port.port.empty() && !use_pty) throw CLI::RequiredError("--port or --pty");
    for (const std::string& arg : fault_args) {
      // The fixed table has no load for a scenario to act on.
      if (config.static_values && sim::is_quality_scenario(sim::parse_fault(arg)->kind))
        throw CLI::ValidationError("--fault", "'" + arg + "' changes the meter's values, which --static keeps fixed");
    }
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  for (const std::string& arg : fault_args) config.faults.push_back(*sim::parse_fault(arg));
  // A serial port carries the bytes at its own rate; a pseudo-terminal needs them paced.
  if (pace_option->count() > 0) config.pace = line::PaceSettings{line::serial_line(port), turnaround_ms};
  // A pseudo-terminal keeps the settings the master set: the meter answers
  // only at its own, as on a real line.
  if (use_pty) config.listen = line::serial_line(port);

  const std::atomic<bool>& stop = line::stop_on_signals();
  sim::SimServer server(config);
  if (use_pty) {
    sim::PtyPair pty;
    std::cout << pty.pts_path() << std::endl;
    return server.serve(pty, stop) ? 0 : 1;
  }
  std::string error;
  const line::ModbusContext ctx = line::open_rtu(port, &error);
  if (!ctx) {
    std::cerr << "adw300-sim: cannot open " << port.port << ": " << error << std::endl;
    return 2;
  }
  return server.serve(modbus_get_socket(ctx.get()), stop) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever fails past the command line (a port that cannot be served, no
  // memory) ends the program with a message, never with an uncaught exception.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "adw300-sim: " << e.what() << std::endl;
    return 1;
  }
}
