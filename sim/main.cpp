// adw300-sim: the simulated ADW300 meter as a program of its own, serving a
// serial port (--port) or a pseudo-terminal that it opens (--pty; the path to
// open goes to standard output).
#include <modbus.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "sim/pty.h"
#include "sim/sim_server.h"

namespace {

std::atomic<bool> g_stop{false};

void on_stop_signal(int) {
  g_stop = true;
}

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

struct ModbusFree {
  void operator()(modbus_t* ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated Acrel ADW300 meter: a Modbus RTU server for holding registers 0-99."};
  std::string port;
  bool use_pty = false;
  int baud = 9600;
  std::string parity = "N";
  int data_bits = 8;
  int stop_bits = 1;
  sim::SimConfig config;
  std::vector<std::string> fault_args;
  double turnaround_ms = sim::PaceSettings{}.turnaround_ms;

  auto* port_option = app.add_option("--port", port, "serial device to serve");
  auto* pty_option = app.add_flag("--pty", use_pty, "open a pseudo-terminal and print the path to open");
  port_option->excludes(pty_option);
  app.add_option("--baud", baud, "baud rate")->check(CLI::PositiveNumber);
  app.add_option("--parity", parity, "N, E or O")->check(CLI::IsMember({"N", "E", "O"}));
  app.add_option("--data-bits", data_bits)->check(CLI::Range(5, 8));
  app.add_option("--stop-bits", stop_bits)->check(CLI::IsMember({1, 2}));
  app.add_option("--slave", config.slaves, "slave ids to answer for, e.g. 1,2,3")
      ->delimiter(',')
      ->check(CLI::Range(1, 247));
  app.add_flag("--static", config.static_values, "serve the fixed register table instead of changing values");
  app.add_option("--fault", fault_args, "fault switch, repeatable: " + sim::fault_help())
      ->check([](const std::string& arg) {
        std::string error;
        return sim::parse_fault(arg, &error) ? std::string() : error;
      });
  auto* pace_option =
      app.add_option("--pace", turnaround_ms,
                     "pseudo-terminal only: send each reply at the rate of --baud, --parity and --stop-bits, its first "
                     "byte this many ms after the request (at least the 3.5-character silence)")
          ->expected(0, 1)
          ->check(CLI::NonNegativeNumber)
          ->capture_default_str();
  pace_option->excludes(port_option);
  try {
    app.parse(argc, argv);
    if (port.empty() && !use_pty) throw CLI::RequiredError("--port or --pty");
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  for (const std::string& arg : fault_args) config.faults.push_back(*sim::parse_fault(arg));
  // A serial port carries the bytes at its own rate; a pseudo-terminal needs them paced.
  if (pace_option->count() > 0) config.pace = sim::PaceSettings{serial_line(baud, parity[0], stop_bits), turnaround_ms};

  install_stop_handlers();
  try {
    sim::SimServer server(config);
    if (use_pty) {
      sim::PtyPair pty;
      std::cout << pty.pts_path() << std::endl;
      return server.serve(pty.ptm(), g_stop) ? 0 : 1;
    }
    std::unique_ptr<modbus_t, ModbusFree> ctx(modbus_new_rtu(port.c_str(), baud, parity[0], data_bits, stop_bits));
    if (!ctx || modbus_connect(ctx.get()) != 0) {
      std::cerr << "adw300-sim: cannot open " << port << ": " << modbus_strerror(errno) << std::endl;
      return 2;
    }
    return server.serve(modbus_get_socket(ctx.get()), g_stop) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "adw300-sim: " << e.what() << std::endl;
    return 1;
  }
}
