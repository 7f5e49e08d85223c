// Control requests of every shape (any code, input and output buffers that
// are short, long, null or of negative size) on a device that a state byte
// brings first into one of several states: fresh or in a reporting mode,
// after rounds, in the middle of a round, with a write pending or echoed.
#include <cstddef>
#include <cstdint>

#include "adw300/control_codes.h"
#include "fuzz/checked_ops.h"

namespace {

// A full set of plausible meter registers: ratios 10 and 40, 230 V, 5 A.
struct SampleRegisters {
  uint16_t reg[100] = {};
  SampleRegisters() {
    reg[14] = 10;
    reg[15] = 40;
    for (int r = 16; r < 100; ++r) reg[r] = static_cast<uint16_t>(r * 257);
    reg[20] = reg[21] = reg[22] = 2300;
    reg[26] = reg[27] = reg[28] = 500;
  }
};

void write_register(FuzzBench& bench, uint16_t reg, uint16_t value) {
  IoRequest request;
  request.code = CMD_WRITE_REGISTER;
  request.in = {static_cast<unsigned char>(reg), static_cast<unsigned char>(reg >> 8),
                static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
  request.in_len = 4;
  request.out_null = true;
  checked_io_control(bench, request);
}

void prepare(FuzzBench& bench, uint8_t state) {
  static const SampleRegisters kRegisters;
  static const int kModes[] = {1, 2, 3, 0};
  bench.device.Init({}, 7, Json::Value());
  if (state & 3) checked_settings(bench, mode_settings(kModes[state & 3]));

  switch ((state >> 2) & 7) {
    case 0:  // fresh: no round yet
      break;
    case 1:
      checked_round(bench, kRegisters.reg);
      break;
    case 2:  // the view already built
      checked_round(bench, kRegisters.reg);
      checked_view_text(bench);
      break;
    case 3:  // a round abandoned half-way
      checked_round(bench, kRegisters.reg);
      checked_refresh(bench);
      for (int i = 0; i < 5; ++i) checked_reply(bench, {1, 2, 3, 4});
      break;
    case 4:  // a write awaiting its echo
      checked_round(bench, kRegisters.reg);
      write_register(bench, 0x0100, 1234);
      break;
    case 5:  // a write echoed as expected
      write_register(bench, 0x0100, 1234);
      checked_reply(bench, {1234});
      break;
    case 6:  // a write echoed wrongly
      write_register(bench, 0x0100, 1234);
      checked_reply(bench, {4321});
      break;
    default:
      checked_round(bench, kRegisters.reg);
      checked_round(bench, kRegisters.reg);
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
  prepare(bench, input.u8());
  while (!input.empty()) checked_io_control(bench, read_request(input));
  return 0;
}
