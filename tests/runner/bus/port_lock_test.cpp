// The serial port is held by one process: a second adw300-host on the same
// port is refused at once, naming it, and gets the port once the first has
// let it go. The simulated meter holding the terminal's other side is no
// holder: it serves whichever host has the port.
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "runner/bus/rtu_line.h"
#include "sim/simulated_line.h"

namespace {

TEST(PortLock, ASecondProcessOnTheSamePortIsRefusedUntilTheFirstLetsGo) {
  sim::SimConfig config;
  config.static_values = true;
  sim::SimulatedLine meter(config);
  const std::vector<std::string> host{e2e::kHostPath, "--plugin", e2e::kPluginPath, "--port", meter.path(),
                                      "--rounds",     "1",          "-q"};
  {
    runner::LineSettings settings;
    settings.port = meter.path();
    settings.settle_ms = 0;
    const runner::RtuLine first(settings);
    const e2e::RunResult second = e2e::run_program(host);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(lines_of(second.err).size(), 1u) << second.err;
    EXPECT_NE(second.err.find("adw300-host: port " + meter.path() + " is in use by another process"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
  }
  const e2e::RunResult after = e2e::run_program(host);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(e2e::view_lines(after.out).size(), 1u) << after.out;
}

}  // namespace
