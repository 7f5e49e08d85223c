// What the runner publishes about a meter: the state of a round and the
// health counters, as JSON text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace runner {
class Meter;
}

namespace runner::mqtt {

using SystemTime = std::chrono::system_clock::time_point;

// "2026-12-12T16:58:01.123Z": UTC, to the millisecond.
std::string iso8601_utc(SystemTime time);

struct RoundFacts {
  std::string meter;  // the meter's topic level
  std::string line;   // the name of the line it is on
  int slave = 0;
  // Rises with every round of this meter: the round's number in this run,
  // or its id in the store (then left out here and put in by with_seq).
  std::optional<int64_t> seq;
  SystemTime time;
};

// {"line":..,"meter":..,"slave":..,"seq":..,"time":.., <member>: value ...,
//  "view":{...}}: each view member under its ASCII name, then the view
// exactly as the device returned it (code 801), last.
std::string state_payload(const RoundFacts& round, const std::string& view_text);

// A state made without "seq", with it: {"seq":N,...}.
std::string with_seq(const std::string& state, int64_t seq);

// {"line":..,"meter":..,"slave":..,"time":..,"rounds_completed":..,"rounds_abandoned":..,
//  "errors":{"no-reply":..,...,"echo-mismatch":..}}
std::string health_payload(const std::string& meter_name, const Meter& meter, SystemTime time);

}  // namespace runner::mqtt
