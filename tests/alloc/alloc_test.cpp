// Heap use of the plug-in's hot paths, with the stand-in host's recording off
// (requests dropped, no observer) so that only the plug-in's own allocations
// are seen: polling steps must not touch the heap at all. What a round's
// completion and the view cost is a figure of bench/heap_per_operation.
#include <array>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "adw300/control_codes.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/quiet_host.h"

namespace {

// Where the counter's own check lets its blocks escape, so that no compiler
// elides the allocations it is meant to see.
const void* volatile escaped = nullptr;

class HeapUseTest : public ::testing::Test {
 protected:
  HeapUseTest() {
    standin::set_transport(device, &line_);
    const MeterRegisters regs = distinct_registers();
    for (const PollStep& step : kPollSteps) {
      ModbusRequest request;
      request.start = step.first_register;
      request.count = step.words;
      const std::vector<uint16_t> words = regs.block(step);
      frames_.push_back(standin::reply_frame(1, request, words.data(), words.size()));
    }
  }

  // Answers the request of the given step with its reply frame, built in
  // advance, through the master's own decoding.
  int reply(const PollStep& step) {
    standin::Frame& frame = frames_[static_cast<std::size_t>(step.step - kFirstPollStep)];
    return device.process(frame.data(), frame.length());
  }

  void complete_round() {
    device.RefreshStatus();
    for (const PollStep& step : kPollSteps) reply(step);
  }

  TestableADW300 device;

 private:
  QuietStdout quiet_;
  DropRequests line_;
  std::vector<standin::Frame> frames_;
};

// The counter must see both ways the plug-in reaches the heap, or a zero
// below would prove nothing: operator new (containers, std::string) and
// malloc (jsoncpp copies string values with it).
TEST(AllocationCounter, SeesOperatorNewAndMalloc) {
  const HeapCounts by_new = count_allocations([] {
    std::vector<int> numbers(100);
    escaped = numbers.data();
  });
  EXPECT_EQ(by_new.allocations, 1);
  EXPECT_EQ(by_new.frees, 1);
  EXPECT_GE(by_new.bytes, static_cast<long long>(100 * sizeof(int)));

  const std::string text(64, 'x');
  const HeapCounts by_malloc = count_allocations([&] {
    Json::Value value(text);
    escaped = &value;
  });
  EXPECT_EQ(by_malloc.allocations, 1);
  EXPECT_EQ(by_malloc.frees, 1);

  const LiveHeap before = live_heap();
  {
    const std::vector<char> held(1000);
    escaped = held.data();
    EXPECT_GE(live_heap().bytes - before.bytes, 1000);
    EXPECT_EQ(live_heap().blocks - before.blocks, 1);
  }
  EXPECT_EQ(live_heap().bytes, before.bytes);
}

// Steps 11 to 20 copy a block into the record and issue the next read: on a
// new device, and again once the view has been built and rendered to text.
TEST_F(HeapUseTest, PollingStepsAllocateNothing) {
  std::array<char, 8192> text;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first round of a new device" : "round after the view was built and fetched");
    device.RefreshStatus();
    for (const PollStep& step : kPollSteps) {
      if (step.step == kLastPollStep) break;
      SCOPED_TRACE(testing::Message() << "step " << step.step);
      ASSERT_EQ(device.step_, step.step);
      int result = 0;
      const HeapCounts counts = count_allocations([&] { result = reply(step); });
      EXPECT_EQ(result, 1);
      EXPECT_EQ(counts.allocations, 0);
      EXPECT_EQ(counts.frees, 0);
    }
    ASSERT_EQ(reply(kPollSteps[kPollStepCount - 1]), 0);
    ASSERT_EQ(device.round_done_calls, round + 1);

    int out_len = 0;
    ASSERT_EQ(
        device.DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, text.data(), static_cast<int>(text.size()), out_len), 0);
  }
}

}  // namespace
