// The outbox with --store: the store's table of rounds not yet acknowledged,
// read and marked on a connection of the publisher's own (SQLite's
// write-ahead log lets it read while the store's writer commits). A round is
// in it from its own commit on, so only committed rounds are published, and
// a restart of the runner publishes what the last run left unsent.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "runner/mqtt/outbox.h"
#include "runner/store/store.h"

namespace runner::mqtt {

class StoreOutbox : public Outbox {
 public:
  // Opens the store file (already created by the store's writer); throws
  // StoreError.
  explicit StoreOutbox(const std::string& path);

  std::vector<OutgoingRound> unsent_after(int64_t after, std::size_t max) override;
  void mark_sent(const std::vector<int64_t>& ids) override;
  std::size_t unsent_count() override;

  // Every meter the store holds rounds of; throws StoreError.
  std::vector<StoredMeter> meters() const;

  // The last failure of the store here ("" when none), once.
  std::string take_error();

 private:
  Store store_;
  std::mutex mutex_;
  std::string error_;
};

}  // namespace runner::mqtt
