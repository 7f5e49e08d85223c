// The meter's polling round: eleven reads in a fixed order, each answer copied
// raw into the record, the round handed to RoundDone at the last step; an
// answer at a step that expects none changes nothing. (The write echo:
// register_write_test.cpp.)
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/control_codes.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/record_layout.h"

namespace {

using Request = std::pair<int, int>;  // start register, count

// The round as the meter's register map and the host expect it, written out
// rather than taken from the poll table.
const std::vector<Request> kRoundRequests = {{14, 2}, {16, 1},  {20, 10}, {30, 24}, {54, 4}, {58, 1},
                                             {59, 1}, {60, 10}, {70, 10}, {80, 10}, {90, 10}};

std::vector<Request> requests_of(const HostRecorder& host) {
  std::vector<Request> out;
  for (const ModbusRequest& r : host.requests) {
    EXPECT_EQ(r.function, ModbusRequest::kReadHolding);
    out.emplace_back(r.start, r.count);
  }
  return out;
}

std::vector<unsigned char> record_bytes(const TestableADW300& device) {
  const auto* first = reinterpret_cast<const unsigned char*>(&device.data_);
  return {first, first + sizeof device.data_};
}

// The block answering a request, from a register map.
std::vector<uint16_t> answer(const MeterRegisters& regs, const ModbusRequest& request) {
  return std::vector<uint16_t>(regs.reg + request.start, regs.reg + request.start + request.count);
}

class PollingCycle : public MeterTest {
 protected:
  QuietStdout quiet_;  // each completed round prints its rule count
};

TEST_F(PollingCycle, RefreshStatusStartsAtStepElevenWithOneRequest) {
  device.step_ = 210;  // whatever a write left behind
  EXPECT_EQ(device.RefreshStatus(), 1);
  EXPECT_EQ(device.step_, 11);
  EXPECT_EQ(requests_of(host), (std::vector<Request>{{14, 2}}));
  // The framework's own RefreshStatus runs first.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"RefreshStatus", "request"}));
}

TEST(PollingCycleWithoutLine, RefreshStatusReturnsOneWhenTheRequestFails) {
  TestableADW300 device;  // no transport: every request fails
  EXPECT_EQ(device.RefreshStatus(), 1);
  EXPECT_EQ(device.step_, 11);
}

TEST_F(PollingCycle, ElevenAnswersMakeARound) {
  const MeterRegisters regs = distinct_registers();
  device.RefreshStatus();
  std::vector<int> results;
  // Answer whatever the device asked for last, as the master does.
  for (std::size_t i = 0; i < kRoundRequests.size(); ++i) {
    ASSERT_EQ(host.requests.size(), i + 1);
    EXPECT_EQ(device.round_done_calls, 0);
    results.push_back(reply(answer(regs, host.requests.back())));
  }

  EXPECT_EQ(requests_of(host), kRoundRequests);  // and none after the eleventh
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(device.round_done_calls, 1);
  EXPECT_EQ(host.count("SendSP"), 1u);
  EXPECT_EQ(device.step_, 21);
}

TEST_F(PollingCycle, EveryRegisterLandsAtItsOffset) {
  const MeterRegisters regs = distinct_registers();
  complete_round(regs);

  std::vector<int> registers;
  for (int r = kFirstRecordRegister; r <= kLastRecordRegister; ++r)
    if (is_record_register(r)) registers.push_back(r);
  ASSERT_EQ(registers.size(), 83u);
  for (int r : registers) {
    SCOPED_TRACE(testing::Message() << "register " << r);
    EXPECT_EQ(record_word(device.data_, record_offset_of_register(r)), regs.reg[r]);
  }
  // What the host received is the record as it stands.
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].bytes, record_bytes(device));
}

TEST_F(PollingCycle, KnownAnswersGiveKnownRecordBytes) {
  struct Case {
    uint16_t reg30, reg31;
    unsigned char bytes[4];
    int32_t value;
  };
  const Case cases[] = {
      {0x0001, 0x1170, {0x01, 0x00, 0x70, 0x11}, 70000},
      {0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {0x8000, 0x0000, {0x00, 0x80, 0x00, 0x00}, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg30 << "/" << c.reg31);
    MeterRegisters regs;
    regs.reg[30] = c.reg30;
    regs.reg[31] = c.reg31;
    regs.reg[98] = c.reg30;  // the last phase C energy counter, read as signed too
    regs.reg[99] = c.reg31;
    complete_round(regs);
    const std::vector<unsigned char> bytes = record_bytes(device);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 30, bytes.begin() + 34),
              std::vector<unsigned char>(c.bytes, c.bytes + 4));
    EXPECT_EQ(word_pair_value(device.data_.active_power[0]), c.value);
    EXPECT_EQ(word_pair_value(device.data_.phase_c_energy[4]), c.value);
  }
}

TEST_F(PollingCycle, AStepCopiesItsFixedCountWhateverTheAnswerSays) {
  // Both arguments of process_payload are ignored: step 13 copies ten words
  // even when the answer is said to hold one, from another table.
  device.RefreshStatus();
  reply({1, 2});
  reply({3});
  ASSERT_EQ(device.step_, 13);
  for (uint16_t i = 0; i < 10; ++i) device.recv_regs_[i] = static_cast<uint16_t>(0xA000 + i);
  EXPECT_EQ(device.process_payload(SPModbus::TAB_COILS, 1), 1);
  for (int r = 20; r < 30; ++r) EXPECT_EQ(record_word(device.data_, record_offset_of_register(r)), 0xA000 + r - 20) << r;
  EXPECT_EQ(device.step_, 14);
}

TEST_F(PollingCycle, AFurtherAnswerAtTheLastStepCompletesTheRoundAgain) {
  complete_round(distinct_registers());
  const std::size_t requests = host.requests.size();
  ASSERT_EQ(device.round_done_calls, 1);

  EXPECT_EQ(reply({0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA}), 0);
  EXPECT_EQ(device.round_done_calls, 2);
  EXPECT_EQ(host.count("SendSP"), 2u);
  EXPECT_EQ(host.requests.size(), requests);
  EXPECT_EQ(device.step_, 21);
  EXPECT_EQ(record_word(device.data_, 150), 0x1111);
  EXPECT_EQ(record_word(device.data_, 168), 0xAAAA);
}

TEST_F(PollingCycle, RefreshStatusInTheMiddleRestartsTheRound) {
  const MeterRegisters first = distinct_registers();
  device.RefreshStatus();
  for (int i = 0; i < 4; ++i) reply(answer(first, host.requests.back()));  // steps 11-14
  ASSERT_EQ(device.step_, 15);
  host.clear();

  EXPECT_EQ(device.RefreshStatus(), 1);
  EXPECT_EQ(device.step_, 11);
  EXPECT_EQ(requests_of(host), (std::vector<Request>{{14, 2}}));
  // What the interrupted round copied stays until the new one overwrites it.
  EXPECT_EQ(record_word(device.data_, record_offset_of_register(14)), first.reg[14]);
  EXPECT_EQ(record_word(device.data_, record_offset_of_register(53)), first.reg[53]);
  EXPECT_EQ(record_word(device.data_, record_offset_of_register(54)), 0);

  MeterRegisters second;
  for (uint16_t& r : second.reg) r = 0x5A5A;
  reply(answer(second, host.requests.back()));
  EXPECT_EQ(record_word(device.data_, record_offset_of_register(14)), 0x5A5A);
  EXPECT_EQ(record_word(device.data_, record_offset_of_register(16)), first.reg[16]);
  EXPECT_EQ(device.round_done_calls, 0);
}

TEST_F(PollingCycle, StepsThatExpectNothingChangeNothing) {
  // A finished round and a known write outcome, so that any change shows.
  complete_round(distinct_registers());
  device.write_result_ = 3;
  device.write_expect_ = 77;
  const std::vector<unsigned char> record = record_bytes(device);
  const auto last_update = device.last_update_;

  for (int step : {-1, 0, 10, 22, 205, 207, 209, 211, 310, 320, 801, 803}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    host.clear();
    device.step_ = step;
    EXPECT_EQ(reply({16, 77, 1, 2, 3, 4, 5, 6, 7, 8}), 1);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(device.step_, step);
    EXPECT_EQ(device.write_result_.load(), 3);
    EXPECT_EQ(device.write_expect_.load(), 77);
    EXPECT_EQ(record_bytes(device), record);
    EXPECT_EQ(device.last_update_, last_update);
    EXPECT_EQ(device.round_done_calls, 1);
  }
}

TEST_F(PollingCycle, ThresholdHookDerivesNoRulesInAnyMode) {
  complete_round(distinct_registers());
  const std::vector<unsigned char> record = record_bytes(device);
  for (int mode : {1, 2, 3, 7}) {
    SCOPED_TRACE(testing::Message() << "b_mode " << mode);
    host.clear();
    device.b_mode_ = mode;
    device.alarm_flag_ = false;
    device.status_ = 5;
    device.RunCheckThreshold();
    EXPECT_TRUE(device.rule_values_.empty());
    EXPECT_EQ(record_bytes(device), record);
    EXPECT_EQ(device.b_mode_, mode);
    EXPECT_FALSE(device.alarm_flag_);
    EXPECT_EQ(device.status_, 5);
    EXPECT_EQ(device.step_, 21);
    EXPECT_TRUE(host.calls.empty());
  }
}

}  // namespace
