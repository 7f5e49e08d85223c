/*
 * Delivers rounds to outputs. FanOut passes each round to its sinks one after another, and
 * QueuedSink puts a slow sink behind a bounded queue that its own thread drains. On the calling
 * thread, on_round only locks, queues the round or counts a drop, and signals. run() hands queued
 * rounds to the inner sink with the lock released and calls idle() when the queue is empty.
 * finish() must come after the last round: it refuses new rounds, lets the thread empty the queue,
 * joins it, then finishes the inner sink.
 */
#include "runner/polling/sink.h"

#include <sstream>


namespace runner {

namespace {

const char* rounds_word(int64_t n) {
  return n == 1 ? " round" : " rounds";
}

}  // namespace

void FanOut::on_round(const RoundEventPtr& event) {
  for (Sink* sink : sinks_) sink->on_round(event);
}

void FanOut::finish() {
  for (Sink* sink : sinks_) sink->finish();
}

// thread_ is the last member declared, so the thread starts only after owned_, inner_, plan_ and
// the lock state are initialised.
QueuedSink::QueuedSink(Sink& inner, QueuePlan plan, SharedStream& err)
    : inner_(inner), plan_(std::move(plan)), err_(err), thread_([this] { run(); }) {}

QueuedSink::QueuedSink(std::unique_ptr<Sink> inner, QueuePlan plan, SharedStream& err)
    : owned_(std::move(inner)), inner_(*owned_), plan_(std::move(plan)), err_(err), thread_([this] { run(); }) {}

void QueuedSink::say(LogLevel level, const std::string& text) {
  std::ostringstream line;
  note(line, level) << text << '\n';
  err_.write(line.str());
}

QueuedSink::~QueuedSink() {
  finish();
}

void QueuedSink::on_round(const RoundEventPtr& event) {
  bool first_drop = false;
  int64_t stall_ended = 0;  // rounds dropped in the stall this round ends
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A round that arrives after finish() is neither queued nor counted as dropped.
    if (finishing_) return;
    if (queue_.size() >= plan_.bound) {
      ++dropped_;
      // Only the first drop since the queue last took a round warns; e.g. three drops in a row
      // give one warning, and the next accepted round reports 3.
      first_drop = dropped_in_stall_++ == 0;
    } else {
      queue_.push_back(event);
      stall_ended = dropped_in_stall_;
      dropped_in_stall_ = 0;
    }
  }
  // Said outside the lock: the first drop of a stall, and its end.
  if (!first_drop) {
    wake_.notify_one();
    if (stall_ended > 0) {
      say(LogLevel::kWarning, plan_.name + " takes rounds again; dropped " + std::to_string(stall_ended) +
                                  rounds_word(stall_ended) + " while its queue was full");
    }
    return;
  }
  say(LogLevel::kWarning, plan_.name + " is not keeping up (" + std::to_string(plan_.bound) +
                              " rounds waiting); dropping rounds, counted, until it catches up");
}

void QueuedSink::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    finishing_ = true;
  }
  wake_.notify_one();
  // Joining first means the inner sink's last on_round has returned before its finish() is called.
  if (thread_.joinable()) thread_.join();
  inner_.finish();
}

int64_t QueuedSink::dropped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void QueuedSink::run() {
  const auto idle_every =
      std::chrono::duration_cast<MonoClock::duration>(std::chrono::duration<double>(plan_.idle_every_s));
  // Idle work is looked for at once, then whenever it says more is due, and
  // otherwise every idle_every.
  auto next_idle = MonoClock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Queued rounds are always handed on before idle work or the finishing check, so finish()
    // drains the whole queue.
    if (!queue_.empty()) {
      const RoundEventPtr event = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      inner_.on_round(event);
      lock.lock();
      continue;
    }
    if (finishing_) return;
    if (plan_.idle_every_s > 0 && MonoClock::now() >= next_idle) {
      lock.unlock();
      const bool more = inner_.idle();
      lock.lock();
      // When idle() says more is due, next_idle is now, so idle work repeats at once unless a
      // round is waiting.
      next_idle = more ? MonoClock::now() : MonoClock::now() + idle_every;
      continue;
    }
    if (plan_.idle_every_s > 0) {
      wake_.wait_until(lock, next_idle);
    } else {
      // Without idle work the thread sleeps until on_round or finish() notifies it.
      wake_.wait(lock);
    }
  }
}

}  // namespace runner
