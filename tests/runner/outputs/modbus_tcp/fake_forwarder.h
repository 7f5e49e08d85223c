// A gateway's write forwarding, played by the test: the outcome of a write
// depends on its register, so one table of requests shows every path.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runner/outputs/modbus_tcp/write_forwarder.h"

namespace modbus_tcp_test {

using runner::modbus_tcp::WriteForwarder;
using runner::modbus_tcp::WriteOutcome;
using runner::modbus_tcp::WriteRequest;

// Registers and what the "meter" does with a write to them.
constexpr uint16_t kEchoedAtOnce = 14;  // echoed, before forward() returns
constexpr uint16_t kEchoedLater = 15;   // echoed from another thread
constexpr uint16_t kEchoDiffers = 16;
constexpr uint16_t kNoReply = 17;
constexpr uint16_t kMeterException = 20;  // answers exception 03
constexpr uint16_t kOddException = 21;    // answers exception 0x30
constexpr uint16_t kHeld = 22;            // answered when the test says so

class FakeForwarder : public WriteForwarder {
 public:
  ~FakeForwarder() override {
    for (std::thread& t : threads_) t.join();
  }

  void forward(const WriteRequest& request, Done done) override {
    std::unique_lock<std::mutex> lock(mutex_);
    seen_.push_back(request);
    switch (request.address) {
      case kEchoedAtOnce:
        lock.unlock();
        done({WriteOutcome::kEchoed, 0});
        return;
      case kEchoedLater:
        threads_.emplace_back([done] { done({WriteOutcome::kEchoed, 0}); });
        return;
      case kEchoDiffers:
        done({WriteOutcome::kEchoMismatch, 0});
        return;
      case kMeterException:
        done({WriteOutcome::kException, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE});
        return;
      case kOddException:
        done({WriteOutcome::kException, 0x30});
        return;
      case kHeld:
        held_.push_back(std::move(done));
        changed_.notify_all();
        return;
      default:
        done({WriteOutcome::kNoReply, 0});
    }
  }

  std::vector<WriteRequest> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // Waits for the n-th held write and answers it.
  void answer_held(std::size_t n, const WriteOutcome& outcome) {
    Done done;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return held_.size() > n; });
      done = held_[n];
    }
    done(outcome);
  }
  void wait_for_held(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WriteRequest> seen_;
  std::vector<Done> held_;
  std::vector<std::thread> threads_;
};

}  // namespace modbus_tcp_test
