// The built programs as a user starts them: exit statuses and messages, a
// standard output that holds results only, a clean end on SIGTERM, and the
// simulator as a program of its own on the other end of the runner's line.
#include <csignal>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "adw300/control_codes.h"
#include "e2e_support.h"
#include "expected_view.h"
#include "sim/static_registers.h"
#include "version/version.h"

namespace {

using e2e::kHostPath;
using e2e::run_program;

TEST(HostProgram, DefaultRunPollsTheBuiltInMeterWithResultsOnlyOnStandardOutput) {
  // No --plugin: the one beside the program. No --port: the built-in meter.
  const auto run = run_program({kHostPath, "--rounds", "3", "--interval", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines.back()["summary"]["rounds_completed"], 3) << run.out;
  lines.pop_back();
  for (const Json::Value& line : lines) {
    EXPECT_EQ(line["slave"], 1);
    EXPECT_EQ(line["view"].size(), 55u);
  }
  // The plug-in's diagnostic lines are no news by default.
  EXPECT_EQ(run.err.find("rvSize"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("rounds completed 3"), std::string::npos) << run.err;
}

// Where the plug-in's diagnostic lines go, and what -q leaves of the
// runner's own, before or after a command.
TEST(HostProgram, VerboseShowsThePluginsDiagnosticsAndQuietOnlyWarnings) {
  struct Case {
    std::vector<std::string> args;
    bool diagnostics;  // "rvSize is 0" on standard error
    bool notes;        // the counts at the end
  };
  const Case cases[] = {
      {{"--rounds", "1", "--interval", "0", "-v"}, true, true},
      {{"--rounds", "1", "--interval", "0", "-q"}, false, false},
      {{"--rounds", "1", "--interval", "0"}, false, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command{kHostPath};
    command.insert(command.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back());
    const auto run = run_program(command);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("rvSize is 0") != std::string::npos, c.diagnostics) << run.err;
    EXPECT_EQ(run.err.find("rounds completed 1") != std::string::npos, c.notes) << run.err;
  }
  // After a command: decode never shows the plug-in's lines, -v or not.
  e2e::TempDir dir;
  const std::string history = dir.file("h.bin");
  ASSERT_EQ(run_program({kHostPath, "--rounds", "1", "--interval", "0", "--history", history}).status, 0);
  for (const char* flag : {"-q", "-v"}) {
    const auto decode = run_program({kHostPath, "decode", history, flag});
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(decode.err.find("rvSize"), std::string::npos) << decode.err;
  }
}

TEST(HostProgram, LogTakesThePluginsDiagnostics) {
  e2e::TempDir dir;
  const std::string log = dir.file("plugin.log");
  const auto run = run_program({kHostPath, "--rounds", "1", "--interval", "0", "--log", log});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json_lines(run.out).size(), 2u);  // a view and the summary
  EXPECT_EQ(run.err.find("rvSize"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("rounds completed 1"), std::string::npos) << run.err;
  EXPECT_NE(e2e::read_file(log).find("rvSize is 0"), std::string::npos);
}

TEST(HostProgram, UnusableSetupEndsWithStatusTwoAndSaysWhy) {
  e2e::TempDir dir;
  const std::string not_json = dir.file("settings.json");
  std::ofstream(not_json) << "{\n  \"appSetting\": {\n    \"b_mode\": 1,,\n  }\n}\n";
  const std::string not_object = dir.file("list.json");
  std::ofstream(not_object) << "[1, 2]\n";
  // Nested past the JSON reader's depth limit, where it throws rather than fails.
  const std::string too_deep = dir.file("deep.json");
  std::ofstream(too_deep) << std::string(1001, '[') << std::string(1001, ']');
  // One value more than a Modbus write carries.
  std::string too_many_values = "14=0";
  for (int i = 1; i <= kMaxWriteRegisters; ++i) too_many_values += ",0";

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--plugin", dir.file("missing.so")}, "adw300-host: cannot load plug-in " + dir.file("missing.so")},
      {{"--plugin", e2e::kNoEntryPluginPath}, "lacks get_providers"},
      {{"--settings", not_json}, "adw300-host: settings file " + not_json + " is not valid JSON: line 3"},
      {{"--settings", not_object}, "settings file " + not_object + " does not hold a JSON object"},
      {{"--settings", too_deep}, "adw300-host: settings file " + too_deep + " is not valid JSON"},
      {{"--settings", dir.file("none.json")}, "cannot read settings file " + dir.file("none.json")},
      {{"--port", dir.file("no-such-tty")}, "adw300-host: cannot open port " + dir.file("no-such-tty")},
      {{"--slave", "0"}, "--slave"},
      {{"--slave", "2,2"}, "slave 2 given twice"},
      {{"--parity", "X"}, "--parity"},
      {{"--format", "xml"}, "--format"},
      {{"--write", "14"}, "'14': expected REG=V"},
      {{"--write", "14=70000"}, "not a register value"},
      {{"--write", too_many_values}, "one write carries 1 to 123 values"},
      {{"--write", "65535=1,2"}, "registers run past 65535"},
      {{"--sim-fault", "smoke"}, "unknown fault 'smoke'"},
      {{"--port", "/dev/null", "--sim-static"}, "--port excludes --sim-static"},
      {{"--rounds", "-1"}, "--rounds: '-1' is negative; give 0 to 1000000000"},
      {{"--rounds", "x"}, "--rounds: 'x' is not a whole number"},
      {{"--baud", "abc"}, "--baud: 'abc' is not a whole number"},
      {{"--baud", "9601"}, "--baud: '9601' is not a standard rate; give one of 1200, 2400, 4800, 9600, 19200"},
      {{"--baud", "0"}, "--baud: '0' is not a standard rate"},
      {{"--timeout-ms", "-5"}, "--timeout-ms: '-5' is negative; give 1 to 60000"},
      {{"--timeout-ms", "0"}, "--timeout-ms: '0' is out of range; give 1 to 60000"},
      {{"--timeout-ms", "1e400"}, "--timeout-ms: '1e400' is not a whole number"},
      {{"--interval", "-1"}, "--interval: '-1' is negative; give 0 or more seconds"},
      {{"--interval", "soon"}, "--interval: 'soon' is not a number of seconds"},
      {{"--settle-ms", "-20"}, "--settle-ms: '-20' is negative"},
      {{"--slave", "5-3"}, "'5-3' runs backwards"},
      {{"--slave", "1-300"}, "slave '300' is out of range; give 1 to 247"},
      {{"--slave", "1-3", "--slave", "3"}, "slave 3 given twice"},
      {{"--write", "0x0E=0xG"}, "'0xG' is not a register value"},
      {{"--settings", dir.file("")}, "settings file " + dir.file("") + " is a directory"},
      {{"--config", dir.file("")}, "site file " + dir.file("") + " is a directory"},
      {{"--port", "/dev/null"}, "adw300-host: /dev/null is not a serial port"},
      {{"--port", not_object}, not_object + " is not a serial port"},
      {{"--rs485", "up"}, "does not support RS-485 mode"},
      {{"scan"}, "--port is required"},
      {{"scan", "--port", "/dev/null"}, "/dev/null is not a serial port"},
      {{"scan", "--port", "/dev/null", "--baud", "9600,1000"}, "'1000' is not a standard rate"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"decode"}, "files is required"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command{kHostPath, "--rounds", "1"};
    command.insert(command.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(command.back());
    const auto run = run_program(command);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// --plugin NAME for a file in the current directory loads that file, as the
// user means, not a library of that name on the library path.
TEST(HostProgram, PluginInTheCurrentDirectoryAndQuiet) {
  const std::string plugin = e2e::kPluginPath;
  const std::string dir = plugin.substr(0, plugin.rfind('/'));
  const std::string name = plugin.substr(plugin.rfind('/') + 1);
  const auto run = run_program({kHostPath, "--plugin", name, "--rounds", "1", "--interval", "0", "-q"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(e2e::view_lines(run.out).size(), 1u) << run.out;
}

TEST(HostProgram, SigtermEndsAnUnboundedRunCleanly) {
  e2e::Child host({kHostPath, "--interval", "0.05"});
  ASSERT_EQ(parse_json(host.read_line())["slave"], 1);
  host.send_signal(SIGTERM);
  const auto run = host.wait();
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("adw300-host: slave 1: rounds completed "), std::string::npos) << run.err;
}

TEST(SimProgram, ServesTheRunnerOnAPseudoTerminalOfItsOwn) {
  e2e::Child meter({e2e::kSimPath, "--pty", "--static", "--slave", "5,6"});
  const std::string path = meter.read_line();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;

  const auto run = run_program({kHostPath, "--port", path, "--slave", "6,5", "--rounds", "1", "--interval", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;  // two views, two summaries
  lines.resize(2);
  EXPECT_EQ(lines[0]["slave"], 6);
  EXPECT_EQ(lines[1]["slave"], 5);
  const Json::Value expected = e2e::expected_view(sim::kStaticRegisters);
  for (const Json::Value& line : lines) {
    for (const std::string& key : expected.getMemberNames()) EXPECT_EQ(line["view"][key], expected[key]) << key;
  }

  meter.send_signal(SIGTERM);
  EXPECT_EQ(meter.wait().status, 0);
}

// Both programs name the project's version and the revision they were built
// from, on standard output with status 0, and do nothing else.
TEST(Programs, VersionNamesTheProjectVersionAndTheSourceRevision) {
  EXPECT_STREQ(version::project_version(), ADW300_PROJECT_VERSION);
  // A commit id (after the nearest tag's name, if any), possibly dirty; or
  // unknown where the sources are no git checkout.
  EXPECT_TRUE(std::regex_match(version::source_revision(),
                               std::regex("unknown|([^ ]+-g)?[0-9a-f]{40}(-dirty)?")))
      << version::source_revision();
  for (const auto& [path, name] : {std::pair{kHostPath, "adw300-host"}, std::pair{e2e::kSimPath, "adw300-sim"}}) {
    const auto run = run_program({path, "--version"});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.out, std::string(name) + " " + ADW300_PROJECT_VERSION + " (" + version::source_revision() + ")\n")
        << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

}  // namespace
