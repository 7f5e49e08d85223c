// --config site.json: a site's lines and the meters on each, with names and
// per-meter device settings, checked on load. Each line is polled by a
// thread of its own; slave ids repeat from line to line.
//
// {"lines": [{"name": "panel-a", "port": "/dev/ttyUSB0", "baud": 9600, "parity": "E",
//             "stop_bits": 1, "timeout_ms": 500, "interval_s": 1, "skip_after": 5,
//             "settings": {"appSetting": {"b_mode": 1}},
//             "meters": [{"slave": 1, "name": "incomer", "unit": 1},
//                        {"slave": 2, "name": "chiller", "unit": 2, "settings": {...}}]},
//            {"name": "panel-b", "port": "/dev/ttyUSB1", "meters": [{"slave": 1, "unit": 11}]}],
//  "modbus_tcp": {"listen": "0.0.0.0:502", "writes": "forward"},
//  "gateway": "plant3-north",
//  "demand_window": "15m", "demand_step": "1m",
//  "tariffs": {"default": "offpeak", "periods": [{"name": "peak", "days": "mon-fri", "from": "08:00", "to": "20:00"}]}}
//
// "demand_window"/"demand_step": runner/stages/energy_settings.h; "tariffs"
// (for reports): runner/energy/tariffs.h.
#pragma once

#include <iosfwd>
#include <string>

#include "runner/config/options.h"

namespace runner {

// Reads and checks the file and sets what it gives in `options`. With one
// line: the line's settings, the interval, the meters (slave ids, names,
// settings) and the settings common to them; options given on the command
// line are applied afterwards and win. With several: `site_lines`, each
// whole. Throws RunnerError with the first error (file, line,
// key path); warnings about the device settings go to `err`.
void apply_site_config(const std::string& path, Options& options, std::ostream& err);

}  // namespace runner
