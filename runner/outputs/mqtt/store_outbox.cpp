/*
 * Adapts the store's table of unsent rounds to the publisher's Outbox. StoreError from the
 * publisher's calls is caught, so a failing store yields nothing, and the message is kept for
 * take_error.
 */
#include "runner/outputs/mqtt/store_outbox.h"

namespace runner::mqtt {

StoreOutbox::StoreOutbox(const std::string& path) : store_(path, Store::Access::kWrite) {}

std::vector<OutgoingRound> StoreOutbox::unsent_after(int64_t after, std::size_t max) {
  std::vector<OutgoingRound> out;
  try {
    for (UnsentRound& round : store_.unsent_after(after, max)) {
      out.push_back({round.id, std::move(round.message.topic), std::move(round.message.payload)});
    }
  } catch (const StoreError& e) {
    // Tried again at the next round or acknowledgement.
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the latest failure is kept; one not yet taken is overwritten.
    error_ = e.what();
  }
  return out;
}

void StoreOutbox::mark_sent(const std::vector<int64_t>& ids) {
  try {
    store_.mark_sent(ids);
  } catch (const StoreError& e) {
    // Those rounds go again on the next connection: at least once.
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = e.what();
  }
}

std::vector<StoredMeter> StoreOutbox::meters() const {
  return store_.meters();
}

std::size_t StoreOutbox::unsent_count() {
  try {
    return static_cast<std::size_t>(store_.unsent_count());
  } catch (const StoreError&) {
    // A failing count reads as zero rather than throwing.
    return 0;
  }
}

std::string StoreOutbox::take_error() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  error.swap(error_);
  return error;
}

}  // namespace runner::mqtt
