// A register write from start to verdict: the request that codes 206 and
// 210 send, and the judgement of the meter's echo that every other code
// reports.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/control_codes.h"
#include "tests/support/control_fixture.h"

namespace {

class RegisterWrite : public ControlRequestTest {
 protected:
  int reply(std::initializer_list<uint16_t> words) { return host.reply(device, std::vector<uint16_t>(words)); }
};

std::vector<unsigned char> record_bytes(const TestableADW300& device) {
  const auto* first = reinterpret_cast<const unsigned char*>(&device.data_);
  return {first, first + sizeof device.data_};
}

TEST_F(RegisterWrite, SingleWriteSendsTheValueAndAwaitsItsEcho) {
  device.step_ = 15;
  device.write_result_ = kWriteMismatched;
  // Words past the first two are ignored.
  const UnalignedWords in({0x0102, 300, 0xBEEF, 0xBEEF});

  ASSERT_EQ(call(CMD_WRITE_REGISTER, in.data(), 8), 0);
  EXPECT_EQ(device.step_, CMD_WRITE_REGISTER);
  EXPECT_EQ(device.write_result_, kWriteNone);
  EXPECT_EQ(device.write_expect_, 300);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"OpenPort", "request"}));
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].function, ModbusRequest::kWriteSingle);
  EXPECT_EQ(host.requests[0].start, 0x0102);
  EXPECT_EQ(host.requests[0].values, (std::vector<uint16_t>{300}));
  EXPECT_TRUE(out_untouched());
  EXPECT_EQ(out_len, kUnsetLen);
  EXPECT_EQ(reported_write_result(), kWriteNone);  // the echo is pending
}

TEST_F(RegisterWrite, MultipleWriteCountsWholeWordsAfterTheAddress) {
  const struct {
    int in_len;
    int count;
  } cases[] = {{4, 1}, {5, 1}, {6, 2}, {2 + 2 * kMaxWriteRegisters, kMaxWriteRegisters}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_len);
    host.clear();
    std::vector<uint16_t> words = {0x0200};
    for (int i = 0; i < kMaxWriteRegisters; ++i) words.push_back(static_cast<uint16_t>(1000 + i));
    const UnalignedWords in(words);

    ASSERT_EQ(call(CMD_WRITE_REGISTERS, in.data(), c.in_len), 0);
    EXPECT_EQ(device.step_, CMD_WRITE_REGISTERS);
    EXPECT_EQ(device.write_result_, kWriteNone);
    EXPECT_EQ(device.write_expect_, c.count);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"OpenPort", "request"}));
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].function, ModbusRequest::kWriteMultiple);
    EXPECT_EQ(host.requests[0].start, 0x0200);
    EXPECT_EQ(host.requests[0].count, c.count);
    EXPECT_EQ(host.requests[0].values, std::vector<uint16_t>(words.begin() + 1, words.begin() + 1 + c.count));
    EXPECT_TRUE(out_untouched());
    EXPECT_EQ(out_len, kUnsetLen);
  }
}

// The check of a write's echo. The meter answers a single write with the
// value written and a multiple write with the function code and the count.
struct EchoCase {
  int step;
  int expect;
  uint16_t word0;
  uint16_t word1;
  int result;
};

constexpr EchoCase kEchoCases[] = {
    {CMD_WRITE_REGISTER, 300, 300, 0, 1},     {CMD_WRITE_REGISTER, 300, 301, 0, 3},
    {CMD_WRITE_REGISTER, 0, 0, 0, 1},         {CMD_WRITE_REGISTER, 65535, 0xFFFF, 0, 1},
    {CMD_WRITE_REGISTER, -1, 0xFFFF, 0, 3},                                          // outside 0..65535 never matches
    {CMD_WRITE_REGISTER, 65536, 0, 0, 3},     {CMD_WRITE_REGISTER, 300, 0, 300, 3},  // only word 0 counts
    {CMD_WRITE_REGISTERS, 3, 16, 3, 1},       {CMD_WRITE_REGISTERS, 3, 16, 4, 3},
    {CMD_WRITE_REGISTERS, 3, 17, 3, 3},       {CMD_WRITE_REGISTERS, 3, 17, 0, 3},
    {CMD_WRITE_REGISTERS, 3, 3, 16, 3},       {CMD_WRITE_REGISTERS, 65535, 16, 0xFFFF, 1},
    {CMD_WRITE_REGISTERS, -1, 16, 0xFFFF, 3}, {CMD_WRITE_REGISTERS, 65536 + 3, 16, 3, 3},
};

TEST_F(RegisterWrite, EchoSetsTheResultAndResets) {
  for (const EchoCase& c : kEchoCases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " expect " << c.expect << " echo " << c.word0 << ","
                                    << c.word1);
    host.clear();
    device.step_ = c.step;
    device.write_result_ = -1;
    device.write_expect_ = c.expect;
    const std::vector<unsigned char> before = record_bytes(device);

    EXPECT_EQ(reply({c.word0, c.word1}), 0);
    EXPECT_EQ(device.write_result_.load(), c.result);
    EXPECT_EQ(reported_write_result(), c.result);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Reset", "DeviceIoControl"}));  // no request; then the report
    EXPECT_EQ(device.step_, c.step);
    EXPECT_EQ(device.write_expect_.load(), c.expect);
    EXPECT_EQ(record_bytes(device), before);
    EXPECT_EQ(device.round_done_calls, 0);
  }
}

// Started by a request, judged by the echo, reported to any other code.
TEST_F(RegisterWrite, WriteStartedByARequestIsJudgedByItsEcho) {
  const struct {
    const char* what;
    int code;
    std::vector<uint16_t> words;
    std::initializer_list<uint16_t> echo;
    int32_t result;
  } cases[] = {
      {"single, echoed", CMD_WRITE_REGISTER, {0x0102, 300}, {300}, kWriteMatched},
      {"single, another value", CMD_WRITE_REGISTER, {0x0102, 300}, {301}, kWriteMismatched},
      {"multiple, echoed", CMD_WRITE_REGISTERS, {0x0200, 7, 8}, {16, 2}, kWriteMatched},
      {"multiple, another function", CMD_WRITE_REGISTERS, {0x0200, 7, 8}, {17, 2}, kWriteMismatched},
      {"multiple, another count", CMD_WRITE_REGISTERS, {0x0200, 7, 8}, {16, 3}, kWriteMismatched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UnalignedWords in(c.words);
    ASSERT_EQ(call(c.code, in.data(), static_cast<int>(2 * c.words.size())), 0);
    EXPECT_EQ(reported_write_result(), kWriteNone);
    // A multiple write's echo as decoded (word 0 its function): a master
    // decodes no echo of 16 to anything but 16.
    EXPECT_EQ(c.code == CMD_WRITE_REGISTER ? reply(c.echo) : device.deliver(c.echo), 0);
    EXPECT_EQ(reported_write_result(), c.result);
  }
}

}  // namespace
