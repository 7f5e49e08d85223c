/*
 * Owns the Store on a worker thread: submit() queues rounds under mutex_ and signals wake_, and
 * run() pops them one at a time, commits each outside the lock and then calls its on_commit with
 * the store id. When the queue is empty it removes expired rounds in batches. The queue is bounded
 * by queue_rounds; overflow drops are reported on the caller's stream once per stall, while store
 * failures go to err_ once per outage. finish() sets finishing_ and joins; run drains the queue
 * before returning, so the destructor stores everything queued.
 */
#include "runner/store_writer.h"

#include <chrono>
#include <ostream>

namespace runner {

namespace {

constexpr double kMsPerDay = 24.0 * 3600.0 * 1000.0;

const char* rounds_word(int64_t n) {
  return n == 1 ? " round" : " rounds";
}

}  // namespace

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// thread_ is declared last, so every other member is initialised before run() starts.
StoreWriter::StoreWriter(std::unique_ptr<Store> store, const StoreWriterPlan& plan, std::ostream& err)
    : store_(std::move(store)), path_(store_->path()), plan_(plan), err_(err), thread_([this] { run(); }) {}

StoreWriter::~StoreWriter() {
  finish();
}

bool StoreWriter::submit(RoundRecord round, OnCommit on_commit, std::ostream& err) {
  bool queued = false;
  bool first_drop = false;
  int64_t stall_ended = 0;  // rounds dropped in the stall this round ends
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A full queue drops the round; first_drop is true only for the first drop of a stall.
    if (queue_.size() >= plan_.queue_rounds) {
      ++counts_.dropped;
      first_drop = dropped_in_stall_++ == 0;
    } else {
      queue_.push_back({std::move(round), std::move(on_commit)});
      queued = true;
      // A queued round ends any stall, and that stall's drop count is reported below.
      stall_ended = dropped_in_stall_;
      dropped_in_stall_ = 0;
    }
  }
  // Said outside the lock: the first drop of a stall, and its end.
  if (queued) {
    // Notified after the lock is released, so the writer does not wake only to block on it.
    wake_.notify_one();
    if (stall_ended > 0) {
      err << "adw300-host: store " << path_ << " takes rounds again; dropped " << stall_ended
          << rounds_word(stall_ended) << " while its queue was full" << std::endl;
    }
    return true;
  }
  if (first_drop) {
    err << "adw300-host: store " << path_ << " is not keeping up (" << plan_.queue_rounds
        << " rounds waiting for the disk); dropping rounds, counted, until it catches up" << std::endl;
  }
  return false;
}

void StoreWriter::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so run() sees it together with the queue's state.
    finishing_ = true;
  }
  wake_.notify_one();
  // The joinable check makes a second finish(), such as the destructor after an explicit call, do
  // nothing.
  if (thread_.joinable()) thread_.join();
}

StoreCounts StoreWriter::counts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void StoreWriter::store_round(Queued& queued) {
  int64_t id = 0;
  try {
    id = store_->append(queued.round);
  } catch (const StoreError& e) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++counts_.failed;
    }
    if (failed_in_outage_++ == 0) {
      err_ << "adw300-host: " << e.what() << "; polling goes on, rounds are neither stored nor printed until the "
           << "store takes them again" << std::endl;
    }
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.stored;
  }
  if (failed_in_outage_ > 0) {
    err_ << "adw300-host: store " << path_ << " written again; lost " << failed_in_outage_
         << rounds_word(failed_in_outage_) << std::endl;
    failed_in_outage_ = 0;
  }
  // on_commit runs only after a commit, so a refused round is never printed.
  if (queued.on_commit) queued.on_commit(id);
}

int StoreWriter::expire() {
  // Called only when keep_days is set, so the dereference is guarded by run().
  const auto before = static_cast<int64_t>(static_cast<double>(now_ms()) - *plan_.keep_days * kMsPerDay);
  try {
    const int removed = store_->delete_before(before, plan_.expire_batch);
    expire_failing_ = false;
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_.expired += removed;
    return removed;
  } catch (const StoreError& e) {
    if (!expire_failing_) err_ << "adw300-host: " << e.what() << " (removing expired rounds)" << std::endl;
    expire_failing_ = true;
    return 0;
  }
}

void StoreWriter::run() {
  using Clock = std::chrono::steady_clock;
  // A double number of seconds becomes a steady-clock duration, e.g. 60 becomes 60 s.
  const auto expire_every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan_.expire_every_s));
  // Expired rounds are looked for at once, then after each full batch, and
  // otherwise every expire_every.
  auto next_expiry = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Queued rounds always come before expiry, so a round waits for at most one batch.
    if (!queue_.empty()) {
      Queued queued = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      store_round(queued);
      lock.lock();
      continue;
    }
    // Checked only once the queue is empty, so everything submitted before finish() is stored.
    if (finishing_) return;
    if (plan_.keep_days && Clock::now() >= next_expiry) {
      lock.unlock();
      const bool more = expire() == plan_.expire_batch;
      lock.lock();
      // After a full batch the next one is tried at once; otherwise not until expire_every has
      // passed.
      next_expiry = more ? Clock::now() : Clock::now() + expire_every;
      continue;
    }
    if (plan_.keep_days) {
      // Wakes on submit(), on finish() or at the next expiry; a spurious wake just goes round the
      // loop again.
      wake_.wait_until(lock, next_expiry);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace runner
