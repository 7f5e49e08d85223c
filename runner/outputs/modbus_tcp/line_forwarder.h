// The gateway's WriteForwarder: a client's write goes into the mailbox of the
// meter's line, and that line's polling thread carries it out between rounds
// with Meter::write, which judges the echo as --write does. The meter's answer
// comes back as the client's: its echo, its exception, or 0B.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "runner/meter/meter.h"
#include "runner/outputs/modbus_tcp/meter_units.h"
#include "runner/outputs/modbus_tcp/write_forwarder.h"
#include "runner/polling/write_mailbox.h"

namespace runner::modbus_tcp {

// How a write the meter was asked for ended, as the client is told.
WriteOutcome outcome_for_client(const ::runner::WriteOutcome& meter_outcome);

class LineForwarder final : public WriteForwarder {
 public:
  LineForwarder(WriteMailboxes& mailboxes, const MeterUnits& units);
  void forward(const WriteRequest& request, Done done) override;

 private:
  WriteMailboxes& mailboxes_;
  std::array<std::optional<std::size_t>, 256> meter_of_unit_{};
};

}  // namespace runner::modbus_tcp
