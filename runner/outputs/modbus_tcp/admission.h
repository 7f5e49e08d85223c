// Who gets a connection slot when a client connects. At most
// max_connections are open, at most max_per_address from one client address.
// At a limit, an open connection gives way to the new one rather than the new
// one being refused: first one that has not sent a whole request yet (the
// oldest of those), else the one idle longest. A connection whose write is
// being forwarded never gives way. At the per-address limit only that
// address's own connections can give way, so one address cannot push out
// another's; only when nothing can give way is the new one refused.
//
// Thus idle, silent or slow connections cannot keep a well-behaved client
// out, and a client that reconnects after losing its connections (a PLC that
// restarted) is not shut out by its own half-open ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runner/outputs/modbus_tcp/register_source.h"

namespace runner::modbus_tcp {

// An IPv4 address is held as IPv4-mapped IPv6, so both forms compare equal.
using PeerAddress = std::array<uint8_t, 16>;

struct OpenSlot {
  PeerAddress address{};
  bool sent_request = false;             // has sent a whole request
  MonoClock::time_point last_request{};  // its last whole request, or its connecting
  bool write_pending = false;
};

struct Admission {
  bool admit = false;
  std::vector<std::size_t> give_way;  // indices into the open slots, to close first
};

Admission admit(const std::vector<OpenSlot>& open, const PeerAddress& address, std::size_t max_connections,
                std::size_t max_per_address);

}  // namespace runner::modbus_tcp
