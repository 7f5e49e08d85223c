// The outbox without --store: the rounds in memory, at most `bound` of them.
// When the broker is away for longer than that, the oldest round goes to make
// room for the newest, and is counted as dropped. A restart loses what was
// unsent. Filled by the polling thread, read by the publisher's.
#pragma once

#include <deque>
#include <mutex>

#include "runner/mqtt/outbox.h"

namespace runner::mqtt {

// One hour of rounds of one meter polled every second.
constexpr std::size_t kDefaultMemoryOutboxBound = 3600;

class MemoryOutbox : public Outbox {
 public:
  explicit MemoryOutbox(std::size_t bound = kDefaultMemoryOutboxBound);

  // Adds a round; returns its id.
  int64_t push(std::string topic, std::string payload);

  std::vector<OutgoingRound> unsent_after(int64_t after, std::size_t max) override;
  void mark_sent(const std::vector<int64_t>& ids) override;
  std::size_t unsent_count() override;

  std::size_t bound() const { return bound_; }
  std::size_t dropped() const;

 private:
  struct Entry {
    OutgoingRound round;
    bool sent = false;
  };
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::deque<Entry> rounds_;  // ids ascending, one apart
  std::size_t unsent_ = 0;
  std::size_t dropped_ = 0;
  int64_t next_id_ = 1;
};

}  // namespace runner::mqtt
