// One meter's energy by period, from a store: what `report` prints and
// `plot --what energy` draws. Each round's four energy counters are decoded
// from its record's bytes (no plug-in, no view) and go through the same
// computation as the live outputs' (runner/energy/meter_energy.h).
#pragma once

#include <cstdint>
#include <vector>

#include "runner/energy/meter_energy.h"
#include "runner/store/store.h"

namespace runner {

// The rounds read before `from`: the guard judges a reading by the rounds
// before it (a held run is kResetRounds long) and the edge at `from` is
// interpolated from the round before it.
inline constexpr int kRoundsBeforeFrom = 2 * energy::kResetRounds + 2;

// The meter's rows over the options' periods; `rounds_read` (may be null)
// gets the number of rounds read. Throws StoreError.
std::vector<energy::ReportRow> meter_rows(Store& store, const StoredMeter& meter, const energy::ReportOptions& options,
                                          energy::LocalZone& zone, uint64_t* rounds_read = nullptr);

}  // namespace runner
