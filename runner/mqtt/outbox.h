// The rounds waiting for the broker. Each round has an id that rises with
// every round stored, over all meters; the publisher sends the unsent rounds
// in id order and marks a round sent when the broker acknowledges it (PUBACK).
// A round whose acknowledgement never came is sent again on the next
// connection: at least once, in order per meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace runner::mqtt {

struct OutgoingRound {
  int64_t id = 0;
  std::string topic;
  std::string payload;
};

class Outbox {
 public:
  virtual ~Outbox() = default;
  // Up to `max` unsent rounds with ids above `after`, oldest first.
  virtual std::vector<OutgoingRound> unsent_after(int64_t after, std::size_t max) = 0;
  // The broker has these rounds.
  virtual void mark_sent(const std::vector<int64_t>& ids) = 0;
  // Rounds not yet acknowledged.
  virtual std::size_t unsent_count() = 0;
};

}  // namespace runner::mqtt
