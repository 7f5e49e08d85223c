// A meter device as the benchmarks drive it: the stand-in host with nothing
// wired (requests go nowhere, no observer), answers prepared in advance and
// handed over as the framework's master does once it has decoded a reply, and
// the plug-in's diagnostic lines discarded so the terminal is not timed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

#include "adw300/acrel_adw300.h"
#include "adw300/polling_cycle.h"
#include "host/standin.h"
#include "line/serial_line.h"
#include "tests/support/quiet_host.h"
#include "tests/support/testable_meter.h"

// One answer per polling step, from plausible readings of a 400 V / 200 A
// installation (CT 40): the view's text then has realistic lengths.
std::vector<std::vector<uint16_t>> sample_answers();

// The traffic of one polling round on the wire: the requests the device
// sends in a round, each with its good reply.
line::Traffic round_traffic();

// The device with its state in reach (what the benchmarks set between
// iterations), with nothing wired.
class BenchMeter : public TestableADW300 {
 public:
  // The decoded words into the master's buffer, then process_payload: only
  // the plug-in's own work is timed, not the stand-in's frame decoding.
  int answer(const std::vector<uint16_t>& words) {
    std::copy(words.begin(), words.end(), recv_regs_);
    return process_payload(TAB_HOLDING_REGISTERS, static_cast<unsigned int>(words.size()));
  }

  // RefreshStatus and the eleven answers; the last one completes the round.
  void run_round(const std::vector<std::vector<uint16_t>>& answers) {
    RefreshStatus();
    for (const auto& words : answers) answer(words);
  }
};
