// Pieces the MQTT end-to-end tests share: the runner as a program with
// --mqtt, the rounds it printed and the rounds a subscriber received.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "subscriber.h"

namespace mqtt_test {

// adw300-host with the built plug-in, the plug-in's own lines in `log`, and
// `args`.
std::vector<std::string> runner_command(const std::string& log, const std::vector<std::string>& args);

// Per slave, the rounds in the order given: from the runner's JSON lines
// ("round"), or from the state messages' "seq".
using RoundsBySlave = std::map<int, std::vector<long long>>;
RoundsBySlave printed_rounds(const std::string& out);
RoundsBySlave received_rounds(const std::vector<Received>& messages);

// Each sequence with repeats of an earlier value removed (QoS 1 may deliver
// a message twice), keeping the first arrival.
RoundsBySlave without_repeats(const RoundsBySlave& rounds);

// Reads the runner's JSON lines until it has printed `count` more rounds.
void read_rounds(e2e::Child& runner, int count);

// Topic -> payload of every message the broker on `port` retains under
// `filters` now: read by a fresh subscriber until a message it publishes
// after subscribing comes back, which the broker sends after the retained
// ones.
std::map<std::string, std::string> retained_now(int port, const std::vector<std::string>& filters);

// The entries of `retained` whose topic starts with `start`.
std::map<std::string, std::string> starting_with(const std::map<std::string, std::string>& retained,
                                                 const std::string& start);

}  // namespace mqtt_test
