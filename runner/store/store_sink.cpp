/*
 * Commits each completed round to the store before handing it to the next sink, so the next sink
 * gets a completed round only once it has a store id; a round that is not completed goes on at
 * once, after its alarm events. on_round stores the alarm changes as events, appends the round
 * with its optional outbox message, stores any counter resets, and then forwards a copy carrying
 * the id. Counts are changed under mutex_ so counts() can be read from other threads.
 * failed_in_outage_, events_failing_ and expire_failing_ each keep a run of failures to a single
 * log line, and idle() removes expired rounds one batch per call.
 */
#include "runner/store/store_sink.h"

#include <ostream>

#include "runner/core/clocks.h"
#include "runner/core/json_text.h"
#include "runner/core/log_line.h"
#include "runner/core/time_text.h"
#include "runner/polling/alarm_text.h"

namespace runner {

namespace {

// Turns keep_days into milliseconds, e.g. 1.5 days gives 129 600 000 ms.
constexpr double kMsPerDay = 24.0 * 3600.0 * 1000.0;

const char* rounds_word(int64_t n) {
  return n == 1 ? " round" : " rounds";
}

}  // namespace

StoreSink::StoreSink(std::unique_ptr<Store> store, const StorePlan& plan, Sink& next, OutboxSource* outbox,
                     std::ostream& err)
    : store_(std::move(store)), path_(store_->path()), plan_(plan), next_(next), outbox_(outbox), err_(err) {}

void StoreSink::on_round(const RoundEventPtr& event) {
  // Alarm events go in before the completion check, so an abandoned round's alarms are stored too.
  store_events(*event);
  if (!event->completed) {
    next_.on_round(event);
    return;
  }
  // A completed round without a record is logged and neither stored nor forwarded, so nothing
  // downstream sees a round the store lacks.
  if (!event->has_record) {
    note(err_, LogLevel::kError) << event->who().label() << ": round " << event->round
                                 << " completed without a record stored as history; not stored" << std::endl;
    return;
  }
  RoundRecord round;
  round.slave = event->who().slave;
  round.line = event->who().line;
  round.name = event->who().name;
  // The received time is the wall clock when this sink handles the round, not when the round
  // ended.
  round.received_ms = ms_since_epoch(WallClock::now());
  round.record = event->record;
  // With no outbox source the round is stored without an outbox message.
  if (outbox_) round.outbox = outbox_->outbox_message(*event);
  int64_t id = 0;
  try {
    id = store_->append(round);
  } catch (const StoreError& e) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++counts_.failed;
    }
    // The post-increment logs only the first failure of an outage, while still counting every
    // round lost in it.
    if (failed_in_outage_++ == 0) {
      note(err_, LogLevel::kError) << e.what()
                                   << "; polling goes on, rounds are neither stored nor printed until the "
                                   << "store takes them again" << std::endl;
    }
    // A round the store refused is not forwarded.
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.stored;
  }
  // The first success after an outage reports its size: 3 failures give "lost 3 rounds", 1 gives
  // "lost 1 round".
  if (failed_in_outage_ > 0) {
    note(err_, LogLevel::kWarning) << "store " << path_ << " written again; lost " << failed_in_outage_
                                   << rounds_word(failed_in_outage_) << std::endl;
    failed_in_outage_ = 0;
  }
  // Resets are stored only after the round committed; their failures do not stop the round being
  // forwarded.
  if (event->energy) store_resets(*event);
  // A new event copied from the received one carries the id, leaving the received event unchanged.
  auto stored = std::make_shared<RoundEvent>(*event);
  stored->store_id = id;
  next_.on_round(stored);
}

void StoreSink::store_resets(const RoundEvent& event) {
  for (const CounterReset& reset : event.energy->resets) {
    MeterEvent stored;
    stored.line = event.who().line;
    stored.slave = event.who().slave;
    stored.name = event.who().name;
    // The event is dated at the first lower reading, while the detail records when the round that
    // decided it ended.
    stored.time_ms = reset.first_lower_ms;
    stored.kind = kCounterResetEvent;
    stored.detail = counter_reset_detail(reset, ms_since_epoch(event.ended_at));
    try {
      store_->append_event(stored);
    } catch (const StoreError& e) {
      // A failed reset event is logged each time and not counted.
      note(err_, LogLevel::kError) << e.what() << " (a counter reset of " << event.who().label() << ")" << std::endl;
    }
  }
}

// The reset's row indexes json_view::kRows for the counter's name and unit; times go out as ISO
// UTC text.
std::string counter_reset_detail(const CounterReset& reset, int64_t decided_ms) {
  std::string detail;
  JsonOut json(&detail);
  json.begin_object();
  json.key("counter").string(json_view::kRows[reset.row].name);
  json.key("unit").string(json_view::kRows[reset.row].unit);
  json.key("before").decimal(reset.before);
  json.key("after").decimal(reset.after);
  json.key("first_lower").string(iso_utc(reset.first_lower_ms));
  json.key("decided").string(iso_utc(decided_ms));
  json.end_object();
  return detail;
}

void StoreSink::store_events(const RoundEvent& event) {
  const MeterIdentity& meter = event.who();
  for (const alarms::AlarmChange& change : event.alarm_changes) {
    try {
      store_->append_event({meter.line, meter.slave, meter.name, change.time_ms, "alarm", alarm_change_json(meter, change)});
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++counts_.events;
      }
      // A success clears the flag, so the next failure is logged again.
      events_failing_ = false;
    } catch (const StoreError& e) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++counts_.events_failed;
      }
      // Only the first failure of a run is logged; each one is counted.
      if (!events_failing_) note(err_, LogLevel::kError) << e.what() << " (an alarm's event is lost)" << std::endl;
      events_failing_ = true;
    }
  }
}

void StoreSink::finish() {
  // Nothing is pending here, so finishing is simply passed on.
  next_.finish();
}

bool StoreSink::idle() {
  // Without keep_days nothing expires and false tells the caller no more work is due.
  if (!plan_.keep_days) return false;
  // The cutoff is computed in double: keep_days 30 puts it 2 592 000 000 ms before now.
  const auto before = static_cast<int64_t>(static_cast<double>(ms_since_epoch(WallClock::now())) -
                                           *plan_.keep_days * kMsPerDay);
  try {
    const int removed = store_->delete_before(before, plan_.expire_batch);
    expire_failing_ = false;
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_.expired += removed;
    // A full batch means more may be waiting: with expire_batch 500, removing 500 gives true and
    // removing 320 gives false.
    return removed == plan_.expire_batch;
  } catch (const StoreError& e) {
    if (!expire_failing_) note(err_, LogLevel::kError) << e.what() << " (removing expired rounds)" << std::endl;
    expire_failing_ = true;
    return false;
  }
}

StoreCounts StoreSink::counts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void report_store_counts(const StoreSink& store, int64_t dropped, std::ostream& err) {
  // Counts are copied once under the lock, so the line is consistent; dropped comes from the
  // caller.
  const StoreCounts counts = store.counts();
  note(err) << "store " << store.path() << ": rounds stored " << counts.stored << ", failed " << counts.failed
            << ", dropped " << dropped << ", expired " << counts.expired;
  // The events part appears only once any alarm event was stored or failed.
  if (counts.events > 0 || counts.events_failed > 0)
    err << "; events stored " << counts.events << ", failed " << counts.events_failed;
  err << std::endl;
}

}  // namespace runner
