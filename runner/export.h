// `adw300-host export`: the rounds of a store, each record restored on a
// fresh device of the plug-in (LoadFromCache) and rendered through the
// device's own view (code 801), as `decode` does. Restoring stamps a record
// anew, so the view's time member is set back to the record's own stamp:
// the view reads as it read when the round completed.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include <json/value.h>

#include "runner/plugin.h"
#include "runner/store.h"

namespace runner {

enum class ExportFormat { kCsv, kJson, kTable };

struct ExportRequest {
  std::string store_path;
  RoundFilter filter;
  ExportFormat format = ExportFormat::kJson;
};

// Returns the exit status: 2, with a message naming the file, when the store
// cannot be read (not a store, a newer schema, damaged).
int export_rounds(const Plugin& plugin, const ExportRequest& request, std::ostream& out, std::ostream& err);

// The selected rounds of an open store with their views, in order; a visit
// returning false stops the walk. Throws StoreError.
void for_each_view(const Plugin& plugin, Store& store, const RoundFilter& filter,
                   const std::function<bool(const StoredRound&, const Json::Value& view)>& visit);

// One stored record restored on a fresh device: its view as code 801 gives
// it, with the time member set to the record's own stamp (null when the
// device gives no JSON object).
Json::Value restored_view(const Plugin& plugin, const RecordBytes& record);

}  // namespace runner
