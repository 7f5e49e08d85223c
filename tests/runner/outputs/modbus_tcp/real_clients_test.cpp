// mbpoll and pymodbus, as a SCADA engineer would point them at the gateway:
// every block of the meter's map read through 03 and 04 gives exactly the
// words of the last completed round; what lies outside the map, writes to a
// read-only server, unknown units and stale meters give the exception each
// client reports.
#include <gtest/gtest.h>

#include "adw300/polling_cycle.h"
#include "client_kinds.h"
#include "runner/outputs/modbus_tcp/server.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::Server;
using runner::modbus_tcp::ServerConfig;

class RealClients : public ::testing::TestWithParam<ClientKind> {
 protected:
  std::unique_ptr<runner::modbus_tcp::RegisterBoard> board_ = usual_board();
  Server server_{ServerConfig{}, *board_};
};

TEST_P(RealClients, ReadEveryBlockOfTheMapExactly) {
  std::vector<ClientRequest> requests;
  std::vector<Reply> expected;
  for (const PollStep& step : kPollSteps) {
    for (int function : {MODBUS_FC_READ_HOLDING_REGISTERS, MODBUS_FC_READ_INPUT_REGISTERS}) {
      requests.push_back({function, kFreshUnit, step.first_register, step.words, {}});
      expected.push_back(Reply::of_words(words_of(kFreshTag, step.first_register, step.words)));
    }
  }
  // Registers 20-99 are read in consecutive blocks: one request may span them.
  requests.push_back({MODBUS_FC_READ_HOLDING_REGISTERS, kFreshUnit, 20, 80, {}});
  expected.push_back(Reply::of_words(words_of(kFreshTag, 20, 80)));

  const std::vector<Reply> replies = ask(GetParam(), server_.port(), requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("function " + std::to_string(requests[i].function) + ", register " +
                 std::to_string(requests[i].address));
    EXPECT_EQ(replies[i], expected[i]);
  }
}

TEST_P(RealClients, GetTheExceptionOfEachRefusal) {
  struct Case {
    const char* what;
    ClientRequest request;
    int exception;
  };
  const Case cases[] = {
      {"a register between blocks", {3, kFreshUnit, 17, 1, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"a block and the gap after it", {4, kFreshUnit, 16, 2, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"past the last register", {3, kFreshUnit, 99, 2, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"before the first register", {3, kFreshUnit, 0, 15, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"one register written, read-only", {6, kFreshUnit, 14, 0, {2}}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
      {"registers written, read-only", {16, kFreshUnit, 14, 0, {2, 0}}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
      {"no meter has the unit id", {3, kNoSuchUnit, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
      {"a stale meter", {3, kStaleUnit, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
      {"a meter without a round", {4, kNeverUnit, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
      {"unit 255 with several meters", {3, 255, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
  };
  std::vector<ClientRequest> requests;
  for (const Case& c : cases) requests.push_back(c.request);
  const std::vector<Reply> replies = ask(GetParam(), server_.port(), requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(replies[i], Reply::of_exception(cases[i].exception));
  }
  // The server's count agrees with what the clients saw.
  EXPECT_EQ(server_.counters().exceptions[MODBUS_EXCEPTION_GATEWAY_TARGET], 4u);
}

TEST_P(RealClients, ReachTheOnlyMeterByUnitZeroOr255) {
  runner::modbus_tcp::RegisterBoard board({7});
  board.publish(7, round_of(0x155));
  Server server(ServerConfig{}, board);
  std::vector<ClientRequest> requests;
  for (int unit : {7, 0, 255}) requests.push_back({3, unit, 30, 24, {}});
  requests.push_back({3, 1, 30, 24, {}});
  const std::vector<Reply> replies = ask(GetParam(), server.port(), requests);
  ASSERT_EQ(replies.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(replies[i], Reply::of_words(words_of(0x155, 30, 24))) << "unit " << requests[i].unit;
  EXPECT_EQ(replies[3], Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET));
}

INSTANTIATE_TEST_SUITE_P(Clients, RealClients, ::testing::ValuesIn(kClientKinds),
                         [](const ::testing::TestParamInfo<ClientKind>& info) { return name_of(info.param); });

}  // namespace
}  // namespace modbus_tcp_test
