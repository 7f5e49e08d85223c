// The lines' write mailboxes: a write reaches the mailbox of its meter's line
// and wakes the line's wait; once polling has ended, writes waiting and writes
// still to come are answered at once as not carried out, so no client waits
// for a line that is gone.
#include <gtest/gtest.h>

#include <future>

#include "gateway.h"
#include "runner/polling/write_mailbox.h"

namespace modbus_tcp_test {
namespace {

using runner::PostedWrite;

// A write whose outcome the test can wait for.
struct Asked {
  std::promise<runner::WriteOutcome> outcome;
  PostedWrite write(std::size_t meter) {
    PostedWrite posted;
    posted.meter = meter;
    posted.write = {14, {3}};
    posted.deadline = MonoClock::now() + kGuard;
    posted.done = [this](const runner::WriteOutcome& o) { outcome.set_value(o); };
    return posted;
  }
};

std::vector<runner::MeterIdentity> two_lines() {
  return {{"a", 1, "", true, 0}, {"b", 1, "", true, 1}, {"b", 2, "", true, 2}};
}

TEST(WriteMailboxes, AWriteGoesToItsMetersLineAndWakesItsWait) {
  runner::WriteMailboxes mailboxes(two_lines());
  runner::WriteMailbox* b = mailboxes.of_line("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mailboxes.of_line("c"), nullptr);

  Asked asked;
  std::thread poster([&] { mailboxes.post(asked.write(2)); });
  const auto start = MonoClock::now();
  b->wait_until(start + kGuard);
  EXPECT_LT(MonoClock::now() - start, kGuard) << "the post did not wake the wait";
  poster.join();
  EXPECT_TRUE(mailboxes.of_line("a")->take().empty());
  const std::vector<PostedWrite> taken = b->take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].meter, 2u);
  EXPECT_EQ(taken[0].write.first_register, 14);
}

TEST(WriteMailboxes, AfterPollingEndedWritesAreAnsweredAsNotCarriedOut) {
  runner::WriteMailboxes mailboxes(two_lines());
  Asked waiting, later, no_meter;
  mailboxes.post(waiting.write(0));
  mailboxes.of_line("a")->close();
  mailboxes.post(later.write(0));
  mailboxes.post(no_meter.write(7));
  for (Asked* asked : {&waiting, &later, &no_meter}) {
    std::future<runner::WriteOutcome> outcome = asked->outcome.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(outcome.get().result, -1);
  }
  EXPECT_TRUE(mailboxes.of_line("a")->take().empty());
}

}  // namespace
}  // namespace modbus_tcp_test
