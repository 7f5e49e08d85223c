// Writes from Modbus TCP clients, handed to the gateway when forwarding is on.
// The gateway carries a write out on the meter's line from that line's
// polling thread, between rounds (the line keeps its one master), and reports
// how the meter answered.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runner/outputs/modbus_tcp/register_source.h"

namespace runner::modbus_tcp {

struct WriteRequest {
  uint8_t unit = 0;              // a meter's unit id (0 and 255 already resolved to the sole meter)
  uint8_t function = 0;          // 6 (one register) or 16 (several)
  uint16_t address = 0;          // the meter's register address, as the client sent it
  std::vector<uint16_t> values;  // one value for function 6
  // By then the client has been answered 0B; a write not begun by then should
  // not be begun.
  MonoClock::time_point deadline{};
};

struct WriteOutcome {
  enum Kind : uint8_t {
    kEchoed,        // the meter's echo matched the write: the client gets it
    kEchoMismatch,  // the echo named another register, value or count: 0B
    kNoReply,       // no valid reply, or not carried out: 0B
    kException,     // the meter answered an exception: the client gets its code
  };
  Kind kind = kNoReply;
  uint8_t exception = 0;  // kException: the meter's code (1-11; any other is answered as 04)
};

class WriteForwarder {
 public:
  using Done = std::function<void(const WriteOutcome&)>;
  virtual ~WriteForwarder() = default;
  // Hands a write over; called on the server's thread, must not wait for the
  // line. `done` is to be called once, from any thread, when the meter has
  // answered or failed to, possibly before forward returns. Called after the
  // deadline or after the server has stopped, it does nothing.
  virtual void forward(const WriteRequest& request, Done done) = 0;
};

}  // namespace runner::modbus_tcp
