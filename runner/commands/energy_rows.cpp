/*
 * Reads one meter's stored rounds in time order and feeds each record's energy counters to the
 * energy computation, which appends report rows per period. Reading stops early once the
 * computation is done, and finish closes the last period.
 */
#include "runner/commands/energy_rows.h"

#include <cstring>
#include <limits>

#include "runner/stages/energy_counters.h"

namespace runner {

std::vector<energy::ReportRow> meter_rows(Store& store, const StoredMeter& meter, const energy::ReportOptions& options,
                                          energy::LocalZone& zone, uint64_t* rounds_read) {
  energy::MeterEnergy computation(options, zone);
  std::vector<energy::ReportRow> rows;
  uint64_t rounds = 0;
  const int64_t from = options.from_ms.value_or(std::numeric_limits<int64_t>::min());
  // With a start time, the store also yields kRoundsBeforeFrom rounds before it, which the guard
  // and the interpolated edge need. Without one, reading starts from the smallest int64 and no
  // earlier rounds are asked for.
  store.for_each_record(meter, from, options.from_ms ? kRoundsBeforeFrom : 0,
                        [&](int64_t received_ms, const unsigned char* bytes) {
                          AcrelADW300_Data_t record;
                          std::memcpy(&record, bytes, sizeof record);
                          computation.feed(sample_of_record(record, received_ms), rows);
                          ++rounds;
                          // The period ending at `to` is out once a round lies beyond it.
                          return !computation.done();
                        });
  computation.finish(rows);
  if (rounds_read) *rounds_read = rounds;
  return rows;
}

}  // namespace runner
