// The line's options on a command line, declared once for the runner and the
// simulated meter: --baud, --parity, --data-bits, --stop-bits, --slave and
// the pacing of replies on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "line/pace_settings.h"
#include "line/port_settings.h"

namespace line {

// --baud, --parity (N, E or O), --data-bits (5-8) and --stop-bits (1 or 2)
// into `settings`; --slave into `slaves` (1-247, comma-separated or
// repeated), described by `slave_help`.
void add_line_options(CLI::App& app, PortSettings& settings, std::vector<int>& slaves, const std::string& slave_help);

// A flag with an optional value (`name`, e.g. "--pace"): replies paced at
// the rate of --baud, --parity and --stop-bits, the first byte `turnaround_ms`
// after the request. `scope` starts the help text ("pseudo-terminal only").
CLI::Option* add_pace_option(CLI::App& app, const std::string& name, double& turnaround_ms, const std::string& scope);

}  // namespace line
