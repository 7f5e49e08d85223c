// `adw300-host plot`: one meter's rounds from a store as a time-series chart,
// one line per phase (and the total where the meter has one), drawn by
// gnuplot into a PNG or SVG file. The values come from the stored records.
// Energy is drawn as bars of the energy imported (and exported, where there
// is any) per hour, day or month, from the same computation as a report
// (energy_rows.h): the counter itself grows too little in a day to be seen
// on its own axis.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "runner/commands/meter_choice.h"
#include "runner/energy/period.h"
#include "runner/store/store.h"

namespace runner {

struct PlotRequest {
  std::string store_path;
  MeterChoice meter;   // by name, or by line and slave
  RoundFilter filter;  // the time range
  std::string what;    // voltage, current, power or energy
  std::string output;  // FILE.png or FILE.svg
  // Energy: the bars' period; none: hours over up to 3 days, days over up to
  // 3 months, months beyond.
  std::optional<energy::Periodicity> every;
};

// The names --what takes.
const char* plot_quantities_help();
bool is_plot_quantity(const std::string& what);

// Returns the exit status: 2, with a message, when the store cannot be read,
// the meter chosen is several meters, or gnuplot fails; 1 when it is none or
// has no round in the time range.
int plot_rounds(const PlotRequest& request, std::ostream& err);

}  // namespace runner
