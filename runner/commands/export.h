// `adw300-host export`: the rounds of a store. CSV and the table show each
// round's values, decoded from its record; JSON lines also carry the record's
// view as the device showed it (meter/restored_view.h), which needs the
// plug-in.
#pragma once

#include <iosfwd>
#include <string>

#include "runner/commands/meter_choice.h"
#include "runner/meter/plugin.h"
#include "runner/outputs/console/console_options.h"
#include "runner/store/store.h"

namespace runner {

struct ExportRequest {
  std::string store_path;
  MeterChoice meter;   // none: every meter
  RoundFilter filter;  // the time range
  OutputFormat format = OutputFormat::kJson;
  bool bom = false;  // CSV: a UTF-8 byte order mark first
};

// Whether the format shows the plug-in's view (and so needs the plug-in).
inline bool export_needs_plugin(OutputFormat format) {
  return format == OutputFormat::kJson;
}

// `plugin` may be null where the format needs none. Returns the exit status:
// 2, with a message naming the file, when the store cannot be read (not a
// store, a newer schema, damaged) or the meter chosen is several; 1 when it
// is none.
int export_rounds(const Plugin* plugin, const ExportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace runner
