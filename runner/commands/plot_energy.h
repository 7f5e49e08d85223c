// `plot --what energy`: bars of the energy a meter imported (and exported,
// where it exported any) per hour, day or month, from the same computation as
// a report (energy_rows.h), on the local clock.
#pragma once

#include <iosfwd>

#include "runner/commands/plot.h"

namespace runner {

// Returns the exit status, as plot_rounds.
int plot_energy(const PlotRequest& request, std::ostream& err);

}  // namespace runner
