// `adw300-host report`: energy you can bill from, per meter and period, from
// a store. One row per meter and period (--every): its start and end in
// local time, the guarded counters' readings at its edges, the energy
// imported and exported (active and reactive), the maximum demand and the
// end of its window, the average power factor, the share of the period that
// rounds cover and whether a gap lay in it, and with tariffs the imported and
// exported energy per tariff. How the numbers are made: runner/energy/
// meter_energy.h; the columns: report.cpp's table and docs/energy.md.
#pragma once

#include <iosfwd>
#include <string>

#include "runner/commands/meter_choice.h"
#include "runner/energy/meter_energy.h"
#include "runner/outputs/console/console_options.h"
#include "runner/store/store.h"

namespace runner {

struct ReportRequest {
  std::string store_path;
  MeterChoice meter;              // one meter, as plot and export choose it; none: every meter of the store
  energy::ReportOptions options;  // --every, --from, --to, the demand window, the tariffs
  OutputFormat format = OutputFormat::kTable;
  bool bom = false;  // CSV: a UTF-8 byte order mark first
};

// Returns the exit status: 2, with a message, when the store cannot be read,
// holds no meter at all, or the meter chosen is several meters; 1 when the
// meter chosen is none.
int report_energy(const ReportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace runner
