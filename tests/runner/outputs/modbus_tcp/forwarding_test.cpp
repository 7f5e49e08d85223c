// Writes with forwarding on: the client gets the meter's echo or the
// exception that says what went wrong; the gateway gets each write once, as
// the client sent it; a write in flight holds up nobody else, and one the
// gateway never answers is answered 0B at the write deadline.
#include <gtest/gtest.h>

#include <future>

#include "client_kinds.h"
#include "fake_forwarder.h"
#include "runner/outputs/modbus_tcp/server.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::Server;
using runner::modbus_tcp::ServerConfig;

class Forwarding : public ::testing::TestWithParam<ClientKind> {};

TEST_P(Forwarding, AnswersWithTheEchoOrTheException) {
  const auto board = usual_board();
  FakeForwarder forwarder;
  Server server(ServerConfig{}, *board, &forwarder);
  struct Case {
    const char* what;
    ClientRequest request;
    Reply reply;
  };
  const Case cases[] = {
      {"one register, echoed", {6, kFreshUnit, kEchoedAtOnce, 0, {2}}, Reply::of_words({kEchoedAtOnce, 2})},
      {"two registers, echoed", {16, kFreshUnit, kEchoedAtOnce, 0, {2, 0xFFFF}}, Reply::of_words({kEchoedAtOnce, 2})},
      {"echoed from the polling thread", {6, kFreshUnit, kEchoedLater, 0, {40}}, Reply::of_words({kEchoedLater, 40})},
      {"unit 255 names no meter here", {6, 255, kEchoedAtOnce, 0, {1}}, Reply::of_exception(0x0B)},
      {"no meter has the unit id", {6, kNoSuchUnit, kEchoedAtOnce, 0, {1}}, Reply::of_exception(0x0B)},
      {"a stale meter is still written", {6, kStaleUnit, kEchoedAtOnce, 0, {3}}, Reply::of_words({kEchoedAtOnce, 3})},
      {"the echo differs", {6, kFreshUnit, kEchoDiffers, 0, {5}}, Reply::of_exception(0x0B)},
      {"no reply from the meter", {6, kFreshUnit, kNoReply, 0, {5}}, Reply::of_exception(0x0B)},
      {"the meter's exception", {16, kFreshUnit, kMeterException, 0, {5, 6}}, Reply::of_exception(0x03)},
      {"an exception code Modbus does not define", {6, kFreshUnit, kOddException, 0, {5}}, Reply::of_exception(0x04)},
  };
  std::vector<ClientRequest> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  const std::vector<Reply> replies = ask(GetParam(), server.port(), requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(replies[i], cases[i].reply);
  }

  // Every write to a meter reached the gateway once, as sent; the one to no
  // meter did not.
  std::vector<ClientRequest> forwarded;
  for (const Case& c : cases) {
    if (c.request.unit == kFreshUnit || c.request.unit == kStaleUnit) forwarded.push_back(c.request);
  }
  const std::vector<WriteRequest> seen = forwarder.seen();
  ASSERT_EQ(seen.size(), forwarded.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].unit, forwarded[i].unit);
    EXPECT_EQ(seen[i].function, forwarded[i].function);
    EXPECT_EQ(seen[i].address, forwarded[i].address);
    EXPECT_EQ(seen[i].values, forwarded[i].values);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, Forwarding, ::testing::ValuesIn(kClientKinds),
                         [](const ::testing::TestParamInfo<ClientKind>& info) { return name_of(info.param); });

TEST(ForwardingInFlight, HoldsUpOnlyItsOwnConnection) {
  const auto board = usual_board();
  FakeForwarder forwarder;
  Server server(ServerConfig{}, *board, &forwarder);

  auto writing = std::async(std::launch::async, [&] {
    const ModbusClient writer = connect_client(server.port(), kFreshUnit, std::chrono::seconds(30));
    return modbus_write_register(writer.get(), kHeld, 7);
  });
  forwarder.wait_for_held(1);

  // Another client reads while the write waits on the "polling thread".
  const ModbusClient reader = connect_client(server.port(), kFreshUnit);
  EXPECT_EQ(read_with(reader.get(), MODBUS_FC_READ_HOLDING_REGISTERS, 14, 2),
            Reply::of_words(words_of(kFreshTag, 14, 2)));

  forwarder.answer_held(0, {WriteOutcome::kEchoed, 0});
  EXPECT_EQ(writing.get(), 1);
}

TEST(ForwardingInFlight, UnansweredWriteGets0BAtTheDeadlineAndALateOutcomeIsDropped) {
  const auto board = usual_board();
  FakeForwarder forwarder;
  ServerConfig config;
  config.write_deadline = std::chrono::milliseconds(200);
  Server server(config, *board, &forwarder);

  const ModbusClient client = connect_client(server.port(), kFreshUnit);
  EXPECT_EQ(modbus_write_register(client.get(), kHeld, 7), -1);
  EXPECT_EQ(errno, MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET);
  EXPECT_EQ(server.counters().writes_timed_out, 1u);

  // The late outcome finds no write waiting: the next write on the same
  // connection gets its own answer.
  forwarder.answer_held(0, {WriteOutcome::kException, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS});
  EXPECT_EQ(modbus_write_register(client.get(), kEchoedAtOnce, 9), 1);
}

}  // namespace
}  // namespace modbus_tcp_test
