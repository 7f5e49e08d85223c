// Home Assistant MQTT discovery: one retained config per member of a meter's
// view, per demand member of its state and per alarm it is judged for, so
// each meter appears as a device with its sensors and problem sensors and no
// YAML. Energy counters are total_increasing: a reading lower than the last,
// or a glitch to 0, never reaches the state.
// Unique ids are made of the topic prefix, the meter's name and the member's
// ASCII name: the same on every start with the same settings. A meter's
// configs go out once it has completed a round, so a meter that never
// answers leaves no device behind.
#pragma once

#include <string>
#include <vector>

#include "runner/alarms/alarm_evaluator.h"
#include "runner/mqtt/publisher.h"
#include "runner/outputs/mqtt/topics.h"

namespace runner::mqtt {

// The configs of the meter of topic level `meter` under `discovery_prefix`,
// in row order. A meter the built-in simulated meter answers for is a device
// of model "simulated meter", so that no one takes its values for a real
// meter's.
std::vector<Message> discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                       const std::string& meter, bool simulated);

// A binary sensor (device class "problem") per alarm the meter is judged
// for, on its retained "ON"/"OFF" topic, in the device of its values.
std::vector<Message> alarm_discovery_configs(const std::string& discovery_prefix, const Topics& topics,
                                             const std::string& meter, bool simulated,
                                             const std::vector<alarms::AlarmState>& alarms);

}  // namespace runner::mqtt
