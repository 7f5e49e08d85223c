/*
 * Wraps a write-mode Store as a Sink. The constructor opens the file, start() hands the Store to a
 * StoreSink behind a QueuedSink, and on_round passes each round to that queue, ignoring rounds
 * that arrive before start(). finish() drains the queue and reports the counts once.
 */
#include "runner/store/store_output.h"

#include <sstream>

namespace runner {

namespace {

// Rounds waiting for the disk before new ones are dropped.
constexpr std::size_t kQueuedRounds = 256;
// How often expired rounds are looked for once none are left.
constexpr double kExpireEveryS = 60;

}  // namespace

StoreOutput::StoreOutput(const std::string& path, std::optional<double> keep_days, const OutputContext& context)
    : err_(context.err),
      shared_err_(context.err),
      store_(std::make_unique<Store>(path, Store::Access::kWrite)),
      path_(path) {
  plan_.keep_days = keep_days;
}

StoreOutput::~StoreOutput() {
  finish();
}

void StoreOutput::start(OutboxSource* outbox) {
  // The Store moves into the sink, so store_ is empty afterwards. Expiry is looked for every
  // kExpireEveryS only when keep_days is set, and 0 is passed otherwise.
  sink_ = std::make_unique<StoreSink>(std::move(store_), plan_, after_commit_, outbox, err_);
  queue_ = std::make_unique<QueuedSink>(
      *sink_, QueuePlan{"store " + path_, kQueuedRounds, plan_.keep_days ? kExpireEveryS : 0}, shared_err_);
}

void StoreOutput::on_round(const RoundEventPtr& event) {
  if (queue_) queue_->on_round(event);
}

void StoreOutput::finish() {
  // The destructor calls this too: finished_ makes a second call do nothing, and without start()
  // there is nothing to drain.
  if (finished_ || !queue_) return;
  finished_ = true;
  queue_->finish();
  err_.flush();
  report_store_counts(*sink_, queue_->dropped(), err_);
  err_.flush();
}

std::unique_ptr<StoreOutput> make_store_output(const std::string& path, std::optional<double> keep_days,
                                               const OutputContext& context) {
  if (path.empty()) return nullptr;
  return std::make_unique<StoreOutput>(path, keep_days, context);
}

}  // namespace runner
