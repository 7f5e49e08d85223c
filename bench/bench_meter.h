// A meter device as the benchmarks drive it: the stand-in host with its
// recording off (requests dropped, no observer), answers prepared in advance,
// and the plug-in's diagnostic lines discarded so the terminal is not timed.
#pragma once

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

#include "adw300/acrel_adw300.h"
#include "adw300/polling_cycle.h"
#include "host/standin.h"
#include "line/serial_line.h"
#include "tests/support/quiet_host.h"

// One answer per polling step, from plausible readings of a 400 V / 200 A
// installation (CT 40): the view's text then has realistic lengths.
std::vector<std::vector<uint16_t>> sample_answers();

// The traffic of one polling round on the wire: the requests the device
// sends in a round, each with its good reply.
line::Traffic round_traffic();

// Exposes what the benchmarks set between iterations.
class BenchMeter : public AcrelADW300 {
 public:
  using AcrelADW300::json_;
  using AcrelADW300::last_update_;
  using AcrelADW300::step_;

  explicit BenchMeter(DropRequests& line) { set_transport(&line); }

  int answer(const std::vector<uint16_t>& words) { return deliver_reply(words.data(), words.size()); }

  // RefreshStatus and the eleven answers; the last one completes the round.
  void run_round(const std::vector<std::vector<uint16_t>>& answers) {
    RefreshStatus();
    for (const auto& words : answers) answer(words);
  }
};
