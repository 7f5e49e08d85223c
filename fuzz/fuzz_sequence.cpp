// Any sequence of what the host and the line can do to one device: rounds
// started and abandoned, answers of any length at any step, writes and their
// echoes, control requests, views, value queries, cache restores and new
// settings, and the clock moving on. Every step is checked against the
// invariants of the device's state (checked_ops.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adw300/control_codes.h"
#include "fuzz/checked_ops.h"
#include "fuzz/script_format.h"
#include "tests/support/settable_clock.h"

namespace {

using namespace script;

// An answer that echoes the pending write as the meter should.
std::vector<uint16_t> expected_echo(const FuzzDevice& device) {
  const auto expect = static_cast<uint16_t>(device.write_expect_);
  if (device.step_ == CMD_WRITE_REGISTER) return {expect};
  if (device.step_ == CMD_WRITE_REGISTERS) return {static_cast<uint16_t>(kWriteMultipleFunction), expect};
  return {};
}

void run_op(FuzzBench& bench, FuzzInput& input) {
  switch (input.u8() % kOpCount) {
    case kRefresh:
      checked_refresh(bench);
      break;
    case kReply: {
      // Any number of words, up to what the master's buffer holds.
      std::vector<uint16_t> words(std::min<std::size_t>(input.u8(), SPModbus::kMaxRegs));
      for (uint16_t& w : words) w = input.u16();
      checked_reply(bench, words);
      break;
    }
    case kRound: {
      uint16_t regs[100] = {};
      for (int r = 14; r < 100; ++r) {
        if (r < 17 || r >= 20) regs[r] = input.u16();
      }
      checked_round(bench, regs);
      break;
    }
    case kRequest:
      checked_io_control(bench, read_request(input));
      break;
    case kViewText:
      checked_view_text(bench);
      break;
    case kViewPointer:
      checked_view_pointer(bench);
      break;
    case kGetValue: {
      const auto index = static_cast<unsigned int>(input.i32());
      const auto name = input.bytes(input.u8());
      checked_get_value(bench, index, std::string(name.begin(), name.end()));
      break;
    }
    case kCache: {
      const uint8_t shape = input.u8();
      const std::size_t len = shape < 128 ? sizeof(AcrelADW300_Data_t) : input.u16() & 0x1FF;
      const auto form = static_cast<CacheForm>(shape % 3);
      checked_load_from_cache(bench, input.bytes(len), form);
      break;
    }
    case kSettings:
      checked_settings(bench, mode_settings(input.u8() % 4));
      break;
    case kEcho:
      checked_reply(bench, expected_echo(bench.device));
      break;
    case kClock:
      // Later rounds rebuild the view; an old one times out.
      settable_clock::advance(boost::posix_time::seconds(input.u8()));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  FuzzBench bench;
  bench.device.Init({}, 9, Json::Value());
  while (!input.empty()) run_op(bench, input);
  return 0;
}
