// The line's options on a command line, declared once for the runner and the
// simulated meter: --baud, --parity, --data-bits, --stop-bits, --slave and
// the pacing of replies on a pseudo-terminal. A bad value gets a message that
// names it and what is allowed, never a type's limits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "line/pace_settings.h"
#include "line/port_settings.h"
#include "line/setting.h"

namespace line {

// Slave ids as Modbus RTU allows them.
constexpr int kLowestSlave = 1;
constexpr int kHighestSlave = 247;

// The framing of a port: --baud/"baud" (standard rates only), --parity/
// "parity" (N, E or O), --data-bits/"data_bits" (5-8), --stop-bits/
// "stop_bits" (1 or 2).
extern const Setting<PortSettings> kPortSettings[4];

// kPortSettings into `settings`; --slave into `slaves` (1-247, lists and
// ranges such as 1-5,7, repeatable, each id once), described by
// `slave_help`.
void add_line_options(CLI::App& app, PortSettings& settings, std::vector<int>& slaves, const std::string& slave_help);

// A flag with an optional value (`name`, e.g. "--pace"): replies paced at
// the rate of --baud, --parity and --stop-bits, the first byte `turnaround_ms`
// after the request. `scope` starts the help text ("pseudo-terminal only").
CLI::Option* add_pace_option(CLI::App& app, const std::string& name, double& turnaround_ms, const std::string& scope);

// A whole-number option from `min` to `max` into `target`.
CLI::Option* add_whole_option(CLI::App& app, const std::string& name, int& target, long min, long max,
                              const std::string& help);

// "" when `text` is a whole number (decimal) from min to max; otherwise a
// message that says why not.
std::string whole_error(const std::string& text, long min, long max);
// The value of a text that whole_error accepted.
long whole_value(const std::string& text);

// "" for a standard rate; otherwise a message listing the standard rates.
std::string baud_error(const std::string& text);
std::string parity_error(const std::string& text);
// "" for a slave id from 1 to 247.
std::string slave_error(const std::string& text);

// "1-5,7" -> 1 2 3 4 5 7: slave ids from 1 to 247, each once.
std::optional<std::vector<int>> parse_slaves(const std::string& text, std::string* error = nullptr);

}  // namespace line
