// The energy stage: on the polling thread, before any output sees a completed
// round, each meter's energy counters are guarded (runner/energy/
// counter_guard.h) and its demand worked out (runner/energy/meter_energy.h),
// and the round's event gets the result (EnergyReadout).
//
// Every energy counter of the view (kWh and kvarh, the totals and each
// phase's) has a guard: a reading lower than the counter's last accepted one,
// or a first 0, is withheld, so no output publishes it. The four totals a
// report counts (import and export, active and reactive) go through the same
// computation as a report, with the month as its period: the month's maximum
// demand is that period's. The first held reading of a meter is said once on
// standard error; each reset (a lower reading that persisted) is said there
// and goes into the store's events with the round.
//
// A meter's rounds all come from its line's thread, so its track needs no
// lock; each track has its own time zone cache (LocalZone serves one thread).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "runner/core/line_stream.h"
#include "runner/polling/round_stage.h"
#include "runner/stages/energy_settings.h"

namespace runner {

class EnergyStage : public RoundStage {
 public:
  // `meters`: how many, by index. Throws std::invalid_argument for demand
  // settings that cannot be used (check_energy_settings).
  EnergyStage(std::size_t meters, const EnergySettings& settings, SharedStream& err);
  ~EnergyStage() override;

  void on_round(RoundEvent& event) override;

 private:
  struct Track;
  std::vector<std::unique_ptr<Track>> tracks_;
  SharedStream& err_;
};

}  // namespace runner
