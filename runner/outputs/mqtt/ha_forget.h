// adw300-host ha-forget: takes back what runners with --mqtt left retained
// on the broker, so Home Assistant forgets their devices: each meter's
// discovery configs and its retained states (availability, and any other
// retained topic of the meter, such as alarm states), and, for all meters,
// the runner's status. It finds them by reading what the broker retains under
// the discovery prefix and the runner's prefix, and takes only what carries
// this runner's ids: configs whose device is <prefix>_<meter> and whose state
// topic is <prefix>/<meter>/..., and topics <prefix>/<meter>/<leaf> of those
// meters or of a meter with a retained availability.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "runner/outputs/mqtt/mqtt_options.h"

namespace runner::mqtt {

struct HaForgetRequest {
  BrokerOptions broker;
  std::string prefix = kDefaultPrefix;
  std::string discovery_prefix = kDefaultDiscoveryPrefix;
  // The meters by name or topic level ("slave7", "Main incomer"); none:
  // every meter of the prefix, and the runner's status.
  std::vector<std::string> names;
};

// The ha-forget subcommand on `app`; `chosen` runs when it is given.
void add_ha_forget_command(CLI::App& app, HaForgetRequest* request, std::function<void()> chosen);

// Connects, reads, empties and reports on `out` a line per meter (and the
// status). 0: done; 1: a named meter (or, without names, any meter) had
// nothing retained. Throws RunnerError when the broker cannot be reached
// or refuses (status 2).
int forget_meters(const HaForgetRequest& request, std::ostream& out, std::ostream& err);

}  // namespace runner::mqtt
