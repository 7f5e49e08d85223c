#include "tests/support/meter_fixture.h"

#include <iostream>
#include <sstream>

MeterRegisters distinct_registers() {
  MeterRegisters regs;
  for (int r = 0; r < 100; ++r) regs.reg[r] = static_cast<uint16_t>(0x0100 * r + r + 1);
  return regs;
}

void MeterTest::complete_round(const MeterRegisters& regs) {
  device.RefreshStatus();
  for (const PollStep& step : kPollSteps) {
    ASSERT_EQ(device.step_, step.step);
    reply(regs.block(step));
  }
}

StdoutCapture::StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
StdoutCapture::~StdoutCapture() { std::cout.rdbuf(saved_); }
std::string StdoutCapture::text() const { return buffer_.str(); }

std::vector<std::string> StdoutCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(buffer_.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
