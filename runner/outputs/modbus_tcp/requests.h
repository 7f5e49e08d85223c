// One request PDU answered from the register source, without I/O.
//
// Functions 03 and 04 read the same words: the meter's registers at its own
// addresses. 06 and 16 write: refused (01) unless writes are forwarded. The
// answer to a request, checked in this order:
//   function not 03, 04, 06 or 16                     01 illegal function
//   a write while writes are not forwarded            01 illegal function
//   unit id naming no meter                           0B gateway target failed to respond
//   PDU of the wrong size; count 0, or above 125      03 illegal data value
//     (reads) or 123 (writes); byte count not 2 x count
//   a read touching a register a round does not read  02 illegal data address
//   a read of a meter without a completed round, or   0B
//     whose last one is older than kStalePeriods x its period
// Unit ids 0 and 255 (what clients send for "the device at this address")
// name the meter when the source has exactly one; otherwise no meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "runner/outputs/modbus_tcp/register_source.h"
#include "runner/outputs/modbus_tcp/write_forwarder.h"

namespace runner::modbus_tcp {

enum class Disposition { kAnswered, kForward };

// Appends the reply PDU for `pdu` (function code first) to `reply`, or, for a
// write to forward, fills `write` (all but its deadline) and appends nothing.
Disposition answer_request(const RegisterSource& source, bool forward_writes, uint8_t unit, const uint8_t* pdu,
                           std::size_t size, MonoClock::time_point now, std::vector<uint8_t>* reply,
                           WriteRequest* write);

// Appends the reply PDU for a forwarded write that ended as `outcome`: the
// echo (which, matched, is the request's register and value or count), or an
// exception.
void answer_write(const WriteRequest& write, const WriteOutcome& outcome, std::vector<uint8_t>* reply);

// The exception code a reply PDU carries, if it is an exception.
std::optional<uint8_t> exception_of(const std::vector<uint8_t>& reply);

// The unit a request's unit id names, if any.
std::optional<uint8_t> resolve_unit(const RegisterSource& source, uint8_t unit);

}  // namespace runner::modbus_tcp
