// What a sink downstream of the store asks to have stored with each round, in
// the round's own transaction: a message for a broker (the MQTT output), so
// that the store's outbox table holds exactly the rounds it holds.
#pragma once

#include <optional>

#include "runner/polling/round_event.h"
#include "runner/store/store.h"

namespace runner {

class OutboxSource {
 public:
  virtual ~OutboxSource() = default;
  // Called on the store's writer thread, before the round's commit.
  virtual std::optional<OutboxMessage> outbox_message(const RoundEvent& event) = 0;
};

}  // namespace runner
