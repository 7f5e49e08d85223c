// Test access to a meter device: its protected state, the recording host
// attached to it, a way to answer its requests, and captured standard output.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/polling_cycle.h"
#include "host/recorder.h"
#include "tests/support/quiet_host.h"
#include "tests/support/settable_clock.h"
#include "tests/support/testable_meter.h"

// The 83 registers 14-16 and 20-99 of one meter, by register number.
struct MeterRegisters {
  uint16_t reg[100] = {};

  // The answer to one polling step: its block of registers, in order.
  std::vector<uint16_t> block(const PollStep& step) const {
    return std::vector<uint16_t>(reg + step.first_register, reg + step.first_register + step.words);
  }
  std::vector<uint16_t> all() const { return std::vector<uint16_t>(std::begin(reg), std::end(reg)); }
};

// A register map with a distinct value in every register, for layout checks.
MeterRegisters distinct_registers();

// A meter device with a recording host attached, and the settable clock at
// its start time.
class MeterTest : public ::testing::Test {
 protected:
  MeterTest() {
    settable_clock::set(settable_clock::start_time());
    host.attach(device);
  }

  // Answers the request the device issued last, through the master's frame.
  int reply(const std::vector<uint16_t>& words) { return host.reply(device, words); }
  int reply(std::initializer_list<uint16_t> words) { return reply(std::vector<uint16_t>(words)); }

  // Runs one whole round, answering each request from the register map:
  // the polling table's steps in order, the last one ending the round.
  void complete_round(const MeterRegisters& regs);

  TestableADW300 device;
  HostRecorder host;
};

// Captures what the code under test writes to std::cout.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  std::ostringstream buffer_;  // before saved_: the constructor redirects into it
  std::streambuf* saved_;
};
