// How the master drives one line beyond its port's framing: how long it
// waits for a reply, how long the line settles after opening, and the
// direction control of an RS-485 adapter. An empty port: the line is
// simulated (the built-in meter on a pseudo-terminal).
#pragma once

#include <optional>

#include <string>

#include "line/port_settings.h"
#include "line/reply_timing.h"
#include "line/setting.h"

namespace runner {

// The largest values of the line's settings, on the command line and in the
// site file alike.
constexpr int kMaxTimeoutMs = 60000;
constexpr int kMaxSettleMs = 10000;
constexpr int kMaxRtsDelayUs = 1000000;

// Direction control of an RS-485 adapter that does not switch by itself:
// libmodbus raises (or lowers) RTS while it sends, `delay_us` before and
// after the frame.
struct Rs485Settings {
  bool rts_up = true;
  int delay_us = 0;  // 0: libmodbus's default, one character time
};

struct LineSettings : line::PortSettings {
  // How long to wait for a reply; none: each request's own time on the wire
  // at the line's rate and framing, and the meter's turnaround
  // (RtuLine::reply_timeout_ms, line/reply_timing.h).
  std::optional<int> timeout_ms;
  // After opening the port, before the first request: adapters and meters
  // that see the line come up need a moment (mbpoll waits 20 ms too).
  int settle_ms = 20;
  std::optional<Rs485Settings> rs485;
};

// --timeout-ms/"timeout_ms" and --settle-ms/"settle_ms" (the port's
// framing is line::kPortSettings).
extern const line::Setting<LineSettings> kBusSettings[2];

// "" when the settings' timeout (if any) gives the longest reply of
// `limits` time to arrive at the line's rate and framing; otherwise why not,
// naming the least timeout that does: "300 ms is shorter than the longest
// reply takes at 1200 baud 8N1; give at least 442 ms". Checked once a line's
// settings are complete, wherever they came from.
std::string timeout_error(const LineSettings& settings, const line::ExchangeLimits& limits);

// A site file's "rs485": {"rts": "up"|"down", "delay_us": N}; on the command
// line --rs485 up|down and --rs485-delay-us.
extern const line::Setting<Rs485Settings> kRs485Settings[2];

}  // namespace runner
