// The store's own thread. The polling thread hands each completed round to
// submit(), which only queues it (a short lock, never the disk); the writer
// commits the rounds one transaction each, in order, and then runs the
// round's on_commit (the runner prints the round's line there, so every
// printed round is in the store). Between rounds it removes expired rounds
// (--store-keep) in small batches, so a round waits for at most one batch.
//
// Nothing is lost silently: a round that finds the queue full (a stalled
// disk) is dropped, said once per stall and counted; a round the store cannot
// take (disk full, read-only, damaged) is counted, and the failure is said
// once until a round is stored again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "runner/store.h"

namespace runner {

struct StoreWriterPlan {
  std::size_t queue_rounds = 256;   // rounds waiting for the disk before new ones are dropped
  std::optional<double> keep_days;  // --store-keep: rounds received longer ago are removed
  int expire_batch = 500;           // rounds removed per transaction
  double expire_every_s = 60;       // how often to look for expired rounds once none are left
};

struct StoreCounts {
  int64_t stored = 0;
  int64_t failed = 0;   // the store refused them
  int64_t dropped = 0;  // the queue was full
  int64_t expired = 0;  // removed by --store-keep
};

class StoreWriter {
 public:
  using OnCommit = std::function<void(int64_t id)>;

  // Takes the store; `err` is written from the writer's thread only.
  StoreWriter(std::unique_ptr<Store> store, const StoreWriterPlan& plan, std::ostream& err);
  // Stores what is queued, then stops.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // From the polling thread: queues the round, or drops it when the queue is
  // full (false; said on `err` once per stall, the polling thread's stream).
  bool submit(RoundRecord round, OnCommit on_commit, std::ostream& err);

  // Stores what is queued, then stops the thread; idempotent.
  void finish();

  StoreCounts counts() const;
  const std::string& path() const { return path_; }

 private:
  struct Queued {
    RoundRecord round;
    OnCommit on_commit;
  };
  void run();
  void store_round(Queued& queued);
  // One batch of expired rounds; returns how many went.
  int expire();

  std::unique_ptr<Store> store_;
  const std::string path_;
  const StoreWriterPlan plan_;
  std::ostream& err_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool finishing_ = false;
  StoreCounts counts_;
  int64_t dropped_in_stall_ = 0;  // polling thread, under mutex_
  // Writer thread only.
  int64_t failed_in_outage_ = 0;
  bool expire_failing_ = false;
  std::thread thread_;
};

// Milliseconds since 1970, UTC: the received time of a round.
int64_t now_ms();

}  // namespace runner
