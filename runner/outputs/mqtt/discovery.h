// Home Assistant MQTT discovery: one retained config per member of a meter's
// view and per demand member of its state, so each meter appears as a device
// with its sensors and no YAML. Energy counters are total_increasing: a
// reading lower than the last, or a glitch to 0, never reaches the state.
// Unique ids are made of the topic prefix, the meter's name and the member's
// ASCII name: the same on every start with the same settings.
#pragma once

#include <string>
#include <vector>

#include "runner/mqtt/publisher.h"
#include "runner/outputs/mqtt/topics.h"

namespace runner::mqtt {

struct DiscoveredMeter {
  std::string name;  // topic level
  int slave = 0;
};

// The configs of every meter under `discovery_prefix`, in row order.
std::vector<Message> discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                       const std::vector<DiscoveredMeter>& meters);

}  // namespace runner::mqtt
