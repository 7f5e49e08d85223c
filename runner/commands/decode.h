// `adw300-host decode FILE...`: the records of history files, each restored
// on a fresh device with LoadFromCache and its view fetched with code 801.
// JSON: one line per record, {"device_id","file","index","stored_time","view"};
// table: each record's view for people; CSV: a header of column names with
// units, then one row per record, the stored time in ISO 8601.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "runner/outputs/console/console_options.h"
#include "runner/meter/plugin.h"

namespace runner {

// Returns the exit status: 2 when a file cannot be read or ends in a partial
// record (its whole records are printed all the same).
int decode_files(const Plugin& plugin, const std::vector<std::string>& files, OutputFormat format, std::ostream& out,
                 std::ostream& err);


}  // namespace runner
