// The demand window, for the live outputs and for reports alike:
// --demand-window/"demand_window" (default 15m, a duration that divides a
// day) and --demand-step/"demand_step" (a step shorter than the window makes
// it slide: a window ends at every step).
#pragma once

#include <string>

#include "line/setting.h"
#include "runner/energy/demand.h"

namespace runner {

struct EnergySettings {
  energy::DemandOptions demand;
};

extern const line::Setting<EnergySettings> kEnergySettings[2];

// Why the settings cannot be used together, or "".
std::string check_energy_settings(const EnergySettings& settings);

}  // namespace runner
