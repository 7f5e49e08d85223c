/*
 * Builds register maps for meter tests, runs one polling round that checks each request against
 * the polling table, and sends std::cout into a string buffer for as long as a StdoutCapture
 * lives.
 */
#include "tests/support/meter_fixture.h"

#include <iostream>
#include <iterator>
#include <sstream>

#include "host/round_driver.h"

MeterRegisters distinct_registers() {
  MeterRegisters regs;
  // Each value is 0x0101 * r + 1, so both bytes change with r (r = 20 gives 0x1415). The values
  // rise strictly up to 0x6364 without overflow, so no two registers hold the same value.
  for (int r = 0; r < 100; ++r) regs.reg[r] = static_cast<uint16_t>(0x0100 * r + r + 1);
  return regs;
}

void MeterTest::complete_round(const MeterRegisters& regs) {
  standin::RoundDriver driver(device, &host);
  const standin::RoundDriver::Responder meter = standin::answer_from(regs.all());
  std::size_t exchanges = 0;
  const auto end = driver.round([&](const ModbusRequest& request) -> std::optional<std::vector<uint16_t>> {
    // Once every step of kPollSteps has been answered, further requests get no answer. The checks
    // after the round expect a completed round with exactly that many exchanges.
    if (exchanges == std::size(kPollSteps)) return std::nullopt;
    const PollStep& step = kPollSteps[exchanges++];
    EXPECT_EQ(device.step_, step.step);
    EXPECT_EQ(request.start, step.first_register);
    return meter(request);
  });
  EXPECT_EQ(end, standin::RoundDriver::End::kCompleted);
  EXPECT_EQ(exchanges, std::size(kPollSteps));
}

// saved_ is initialised after buffer_ because it is declared later. rdbuf swaps cout's buffer and
// returns the old one, which the destructor puts back.
StdoutCapture::StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
StdoutCapture::~StdoutCapture() {
  std::cout.rdbuf(saved_);
}
std::string StdoutCapture::text() const {
  return buffer_.str();
}

std::vector<std::string> StdoutCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(buffer_.str());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
