// --store: each completed round is committed to the store, one transaction
// each, and only then handed on to the sinks behind the store (the console,
// MQTT), with its id in the store: every round printed or published is in
// the store. Abandoned rounds are handed on as they come, in order.
//
// It runs behind a QueuedSink (the store's own thread and bounded queue);
// between rounds it removes expired rounds (--store-keep) in small batches,
// so a round waits for at most one batch. The alarms a round raised or
// cleared go into the events table first, each in a transaction of its own
// (an abandoned round's too: meter_down). A round the store cannot take
// (disk full, read-only, damaged) is counted and neither printed nor
// published; the failure is said once until a round is stored again. The
// energy counters taken as reset with a round (runner/stages/energy_stage.h)
// go into the store's events after it (kind "counter_reset").
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runner/polling/sink.h"
#include "runner/store/outbox_source.h"
#include "runner/store/store.h"

namespace runner {

struct StorePlan {
  std::optional<double> keep_days;  // --store-keep: rounds received longer ago are removed
  int expire_batch = 500;           // rounds removed per transaction
};

// An energy counter taken as reset or replaced, in the store's events: its
// detail {"counter":"energy_active_import","unit":"kWh","before":1234.56,
// "after":0.5,"first_lower":"...Z","decided":"...Z"}; the event's time is
// the first round that read lower.
inline constexpr const char kCounterResetEvent[] = "counter_reset";
std::string counter_reset_detail(const CounterReset& reset, int64_t decided_ms);

struct StoreCounts {
  int64_t stored = 0;
  int64_t failed = 0;   // the store refused them
  int64_t expired = 0;  // removed by --store-keep
  int64_t events = 0;   // alarms raised and cleared
  int64_t events_failed = 0;
};

class StoreSink : public Sink {
 public:
  // Takes the store; `next` hears each round once it is committed;
  // `outbox` (may be null) gives the message stored with each round. `err`
  // is written from the store's thread only.
  StoreSink(std::unique_ptr<Store> store, const StorePlan& plan, Sink& next, OutboxSource* outbox, std::ostream& err);

  void on_round(const RoundEventPtr& event) override;
  void finish() override;
  // One batch of expired rounds; true when a whole batch went (more are due).
  bool idle() override;

  StoreCounts counts() const;
  const std::string& path() const { return path_; }

 private:
  void store_resets(const RoundEvent& event);

  // The alarms the round raised and cleared, an event each.
  void store_events(const RoundEvent& event);

  std::unique_ptr<Store> store_;
  const std::string path_;
  const StorePlan plan_;
  Sink& next_;
  OutboxSource* outbox_;
  std::ostream& err_;

  mutable std::mutex mutex_;  // the counts, read from other threads
  StoreCounts counts_;
  int64_t failed_in_outage_ = 0;
  bool expire_failing_ = false;
  bool events_failing_ = false;
};

// "adw300-host: store FILE: rounds stored 9, failed 0, dropped 0, expired 0"
void report_store_counts(const StoreSink& store, int64_t dropped, std::ostream& err);

}  // namespace runner
