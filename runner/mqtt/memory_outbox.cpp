/*
 * Holds rounds in a mutex-guarded deque in consecutive id order, and caps the unsent rounds rather
 * than the entries. Lookups by id subtract the front's id. A sent entry drops its payload but
 * stays until every older entry is sent, so after each call the front is unsent or the deque is
 * empty.
 */
#include "runner/mqtt/memory_outbox.h"

#include <algorithm>

namespace runner::mqtt {

// A bound of 0 becomes 1, so a full outbox always has an unsent round to evict.
MemoryOutbox::MemoryOutbox(std::size_t bound) : bound_(std::max<std::size_t>(bound, 1)) {}

int64_t MemoryOutbox::push(std::string topic, std::string payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unsent_ == bound_) {
    // Full of unsent rounds: the oldest unsent one gives way.
    const auto oldest = std::find_if(rounds_.begin(), rounds_.end(), [](const Entry& e) { return !e.sent; });
    oldest->sent = true;
    oldest->round.payload = std::string();
    --unsent_;
    ++dropped_;
  }
  while (!rounds_.empty() && rounds_.front().sent) rounds_.pop_front();
  const int64_t id = next_id_++;
  rounds_.push_back({{id, std::move(topic), std::move(payload)}, false});
  ++unsent_;
  return id;
}

std::vector<OutgoingRound> MemoryOutbox::unsent_after(int64_t after, std::size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OutgoingRound> out;
  if (rounds_.empty()) return out;
  // Ids are consecutive, so the first candidate is found by arithmetic.
  const int64_t first_id = rounds_.front().round.id;
  // With the front at id 10, after = 12 starts at index 3, which is id 13. Any `after` below 10
  // starts at the front.
  std::size_t index = after < first_id ? 0 : static_cast<std::size_t>(after - first_id + 1);
  for (; index < rounds_.size() && out.size() < max; ++index) {
    if (!rounds_[index].sent) out.push_back(rounds_[index].round);
  }
  return out;
}

void MemoryOutbox::mark_sent(const std::vector<int64_t>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int64_t id : ids) {
    if (rounds_.empty() || id < rounds_.front().round.id) continue;  // dropped meanwhile
    const auto index = static_cast<std::size_t>(id - rounds_.front().round.id);
    // An id beyond the back, or one already sent such as a duplicate in `ids`, changes nothing, so
    // unsent_ stays exact.
    if (index >= rounds_.size() || rounds_[index].sent) continue;
    rounds_[index].sent = true;
    rounds_[index].round.payload = std::string();
    --unsent_;
  }
  while (!rounds_.empty() && rounds_.front().sent) rounds_.pop_front();
}

std::size_t MemoryOutbox::unsent_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return unsent_;
}

std::size_t MemoryOutbox::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace runner::mqtt
