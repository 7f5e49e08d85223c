// `adw300-host events`: what happened to the meters of a store besides their
// rounds (alarms raised and cleared, ...), oldest first. JSON lines:
//   {"id":7,"time":"2026-03-05T07:04:09.125+01:00","line":"line1","slave":2,"name":"incomer",
//    "kind":"alarm","detail":{"event":"alarm","state":"raised","alarm":"phase_loss",...}}
// the detail exactly as the output that noted the event wrote it; the table
// gives one line per event, the detail's own members as key=value.
#pragma once

#include <iosfwd>
#include <string>

#include "runner/store/store.h"

namespace runner {

struct EventsRequest {
  std::string store_path;
  RoundFilter filter;  // by meter, and event times in [from, to)
  bool table = false;
};

// Returns the exit status: 2, with a message naming the file, when the
// store cannot be read.
int list_events(const EventsRequest& request, std::ostream& out, std::ostream& err);

}  // namespace runner
