#include "bench/bench_meter.h"

#include "host/round_driver.h"
#include "line/rtu_frames.h"

namespace {

// Registers 14 to 99 by number; raw units as the meter reports them.
std::vector<uint16_t> sample_registers() {
  std::vector<uint16_t> reg(100, 0);
  reg[14] = 1;                                                              // PT ratio
  reg[15] = 40;                                                             // CT ratio
  reg[16] = 253;                                                            // 25.3 degC
  for (int r = 20; r <= 22; ++r) reg[r] = static_cast<uint16_t>(2301 + r);  // ~230 V phase
  for (int r = 23; r <= 25; ++r) reg[r] = static_cast<uint16_t>(3985 + r);  // ~400 V line
  for (int r = 26; r <= 29; ++r) reg[r] = static_cast<uint16_t>(487 + r);   // ~5 A secondary
  // Word pairs, high word first: powers around 1.1 kW, energies in the
  // millions of 0.01 kWh.
  for (int r = 30; r <= 53; r += 2) reg[r + 1] = static_cast<uint16_t>(1100 + 7 * r);
  for (int r = 54; r <= 57; ++r) reg[r] = static_cast<uint16_t>(960 + r);  // power factor 0.96
  reg[58] = 0x5;                                                           // DI1 and DI3 closed
  reg[59] = 4998;                                                          // 49.98 Hz
  for (int r = 60; r <= 99; r += 2) {
    reg[r] = static_cast<uint16_t>(0x12 + r);
    reg[r + 1] = static_cast<uint16_t>(0x3456 + 31 * r);
  }
  return reg;
}

}  // namespace

line::Traffic round_traffic() {
  QuietStdout quiet;
  AcrelADW300 meter;
  standin::RoundDriver driver(meter);
  const standin::RoundDriver::Responder answer = standin::answer_from(sample_registers());
  line::Traffic traffic;
  // Each request counted as it goes out, with the good reply it asks for.
  driver.round([&](const ModbusRequest& request) {
    line::add_exchange(traffic, request.function, request.count);
    return answer(request);
  });
  return traffic;
}

std::vector<std::vector<uint16_t>> sample_answers() {
  const std::vector<uint16_t> reg = sample_registers();
  std::vector<std::vector<uint16_t>> answers;
  for (const PollStep& step : kPollSteps) {
    const auto first = reg.begin() + step.first_register;
    answers.emplace_back(first, first + step.words);
  }
  return answers;
}
