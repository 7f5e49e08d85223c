// `adw300-host plot`: one meter's rounds from a store as a time-series chart,
// one line per phase (and the total where the meter has one), drawn by
// gnuplot into a PNG or SVG file. The values come from the stored records.
#pragma once

#include <iosfwd>
#include <string>

#include "runner/commands/meter_choice.h"
#include "runner/store/store.h"

namespace runner {

struct PlotRequest {
  std::string store_path;
  MeterChoice meter;   // by name, or by line and slave
  RoundFilter filter;  // the time range
  std::string what;    // voltage, current, power or energy
  std::string output;  // FILE.png or FILE.svg
};

// The names --what takes.
const char* plot_quantities_help();
bool is_plot_quantity(const std::string& what);

// Returns the exit status: 2, with a message, when the store cannot be read,
// the meter chosen is several meters, or gnuplot fails; 1 when it is none or
// has no round in the time range.
int plot_rounds(const PlotRequest& request, std::ostream& err);

}  // namespace runner
