/*
 * Queues register writes per line and carries them out on that line's thread. Posters call
 * WriteMailboxes::post, which finds the mailbox of the meter's line through the meter's index. The
 * polling thread calls carry_out_writes, which takes the whole batch under the lock and then runs
 * each write with no lock held. A posted write is answered through its done callback with the
 * meter's outcome, or with a default outcome when the mailbox is closed, the write is late, or the
 * meter is unknown.
 */
#include "runner/polling/write_mailbox.h"

#include <ostream>
#include <utility>

#include "runner/core/log_line.h"

namespace runner {

namespace {

// Called outside the mailbox's lock: the poster's callback may take its own.
void not_carried_out(PostedWrite& write) {
  write.done(WriteOutcome{});
}

// "register 14", "registers 14-15"
std::string registers_of(const WriteRequest& write) {
  if (!write.multiple()) return "register " + std::to_string(write.first_register);
  // The last register is the first plus the count minus one: 14 with three values ends at 16.
  return "registers " + std::to_string(write.first_register) + "-" +
         std::to_string(write.first_register + static_cast<int>(write.values.size()) - 1);
}

}  // namespace

void WriteMailbox::post(PostedWrite write) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      writes_.push_back(std::move(write));
      // Wakes a line thread blocked in wait_until, so the write runs before that sleep would end.
      posted_.notify_one();
      return;
    }
  }
  // The write is answered on the poster's own thread, after the lock is released.
  not_carried_out(write);
}

std::vector<PostedWrite> WriteMailbox::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PostedWrite> writes;
  writes.swap(writes_);
  return writes;
}

void WriteMailbox::wait_until(MonoClock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  posted_.wait_until(lock, until, [this] { return !writes_.empty(); });
}

void WriteMailbox::close() {
  std::vector<PostedWrite> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // closed_ is set in the same locked step as the swap, so no later post can join the writes
    // taken here.
    left.swap(writes_);
  }
  for (PostedWrite& write : left) not_carried_out(write);
}

WriteMailboxes::WriteMailboxes(const std::vector<MeterIdentity>& meters) {
  line_of_meter_.resize(meters.size());
  for (const MeterIdentity& meter : meters) {
    // A meter outside the list's size gets no mailbox entry; a post naming that index is answered
    // as not carried out.
    if (meter.index >= line_of_meter_.size()) continue;
    line_of_meter_[meter.index] = meter.line;
    std::unique_ptr<WriteMailbox>& mailbox = by_line_[meter.line];
    if (!mailbox) mailbox = std::make_unique<WriteMailbox>();
  }
}

void WriteMailboxes::post(PostedWrite write) {
  if (write.meter >= line_of_meter_.size()) {
    not_carried_out(write);
    return;
  }
  WriteMailbox& mailbox = *by_line_.at(line_of_meter_[write.meter]);
  mailbox.post(std::move(write));
}

WriteMailbox* WriteMailboxes::of_line(const std::string& line) {
  const auto found = by_line_.find(line);
  return found == by_line_.end() ? nullptr : found->second.get();
}

void carry_out_writes(WriteMailbox* mailbox, std::vector<std::unique_ptr<Meter>>& meters, RtuLine& rtu,
                      std::ostream& err) {
  if (!mailbox) return;
  for (PostedWrite& posted : mailbox->take()) {
    Meter* meter = nullptr;
    for (const auto& candidate : meters) {
      // If several meters share an index, the last one in the list is written to.
      if (candidate->identity().index == posted.meter) meter = candidate.get();
    }
    const std::string what = posted.origin + "'s write of " + registers_of(posted.write);
    // A write for a meter not in `meters` is answered without a log line; one past its deadline is
    // logged first.
    if (!meter || MonoClock::now() >= posted.deadline) {
      if (meter)
        note(err, LogLevel::kWarning) << meter->label() << ": " << what << " came too late to begin" << std::endl;
      not_carried_out(posted);
      continue;
    }
    const WriteOutcome outcome = meter->write(rtu, posted.write, err);
    // Failures are reported by the meter; a write that changed the meter is
    // worth a line of its own.
    if (outcome.matched()) note(err) << meter->label() << ": " << what << " was echoed as written" << std::endl;
    posted.done(outcome);
  }
}

}  // namespace runner
