// What the server counts, for /metrics and the summary lines. A copy, taken
// at the end of the server's last pass over its connections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <modbus.h>

namespace runner::modbus_tcp {

// Modbus exception codes run from 1 to 11 (0x0B).
constexpr std::size_t kExceptionCodes = MODBUS_EXCEPTION_MAX;

struct ServerCounters {
  uint64_t requests = 0;                               // request frames with a valid MBAP header, answered or forwarded
  std::array<uint64_t, kExceptionCodes> exceptions{};  // exception replies, by code (index 0 unused)
  uint64_t writes_forwarded = 0;
  uint64_t writes_timed_out = 0;  // answered 0B at the write deadline

  uint64_t connections_accepted = 0;
  uint64_t connections_refused = 0;  // at a limit, with no connection that could give way
  uint64_t connections_evicted = 0;  // closed to make room for a new one
  uint64_t connections_closed_idle = 0;
  uint64_t connections_closed_deadline = 0;   // a request frame not whole within the frame deadline
  uint64_t connections_closed_malformed = 0;  // a bad MBAP header: not Modbus TCP
  uint64_t connections_closed_by_peer = 0;    // closed or reset by the client
  uint64_t connections_current = 0;
};

}  // namespace runner::modbus_tcp
