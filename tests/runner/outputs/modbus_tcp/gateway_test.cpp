// The server in the gateway, as a SCADA engineer meets it: adw300-host
// polling its built-in meters with --modbus-tcp, read and written by mbpoll
// and pymodbus. Every block gives exactly the words the meter served (the
// fixed table of --sim-static); refusals give their exceptions; a meter that
// falls silent goes stale; a forwarded write reaches the meter through its
// line and the next round shows it; twenty clients reading in a loop get
// the meters' words and cost no round; a site of several lines serves its
// meters by the unit ids the site file gives them.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "adw300/polling_cycle.h"
#include "client_kinds.h"
#include "e2e_support.h"
#include "gateway.h"
#include "sim/meter_registers.h"

namespace modbus_tcp_test {
namespace {

// No gateway in these tests gives a meter this unit id, so requests to it expect exception 0B.
constexpr int kUnknownUnit = 9;

// Words rather than a transport failure or a Modbus exception; read_until uses it to wait for a
// unit's first served round.
bool has_words(const Reply& reply) {
  return !reply.failed && reply.exception == 0;
}

std::string write_file(const e2e::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned.
  std::ofstream(path) << text;
  return path;
}

void expect_replies(const std::vector<Reply>& replies, const std::vector<ClientRequest>& requests,
                    const std::vector<Reply>& expected, const std::vector<std::string>& what) {
  // Asserting the count first stops the test rather than indexing past the end of a short reply
  // list.
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(what[i]);
    EXPECT_EQ(replies[i], expected[i]);
  }
}

class GatewayClients : public ::testing::TestWithParam<ClientKind> {};

TEST_P(GatewayClients, ReadEveryBlockOfEveryMeterAsItWasServed) {
  Gateway gateway({"--slave", "1,2", "--sim-static", "--interval", "0.2"});
  // Before its first round reaches the server a unit answers with an exception, so exact
  // comparisons wait until both units give words.
  for (int unit : {1, 2}) ASSERT_TRUE(has_words(read_until(gateway.port(), unit, 14, 2, has_words))) << unit;

  std::vector<ClientRequest> requests;
  std::vector<Reply> expected;
  std::vector<std::string> what;
  for (int unit : {1, 2}) {
    for (const PollStep& step : kPollSteps) {
      // Functions 3 and 4 read the same served words, so both expect the block straight from the
      // fixed table.
      for (int function : {MODBUS_FC_READ_HOLDING_REGISTERS, MODBUS_FC_READ_INPUT_REGISTERS}) {
        requests.push_back({function, unit, step.first_register, step.words, {}});
        expected.push_back(Reply::of_words(static_words(step.first_register, step.words)));
        what.push_back("unit " + std::to_string(unit) + ", function " + std::to_string(function) + ", registers from " +
                       std::to_string(step.first_register));
      }
    }
  }
  // Registers 20-99 are read in consecutive blocks: one request may span them.
  requests.push_back({MODBUS_FC_READ_HOLDING_REGISTERS, 2, 20, 80, {}});
  // One request over registers 20-99 must return the fixed-table words of the whole range, not
  // just those of one block.
  expected.push_back(Reply::of_words(static_words(20, 80)));
  what.push_back("20-99 at once");

  expect_replies(ask(GetParam(), gateway.port(), requests), requests, expected, what);
  EXPECT_EQ(gateway.stop().status, 0);
}

TEST_P(GatewayClients, GetTheExceptionOfEachRefusal) {
  // A second meter that never answers (it has never completed a round).
  Gateway gateway(
      {"--slave", "1,2", "--sim-static", "--interval", "0.2", "--sim-fault", "timeout:slave=2", "--timeout-ms", "100"});
  // Only unit 1 is awaited: unit 2 is made to time out and never completes a round.
  ASSERT_TRUE(has_words(read_until(gateway.port(), 1, 14, 2, has_words)));
  struct Case {
    const char* what;
    ClientRequest request;
    int exception;
  };
  // Fields are function, unit, first register, count and the values to write; writes give count 0.
  // Without --modbus-tcp-writes, writes get illegal function, and a read must lie wholly inside
  // served registers.
  const Case cases[] = {
      {"a register between blocks", {3, 1, 17, 1, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"a block and the gap after it", {4, 1, 16, 2, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"past the last register", {3, 1, 99, 2, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"before the first register", {3, 1, 0, 15, {}}, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
      {"one register written, read-only", {6, 1, 14, 0, {2}}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
      {"registers written, read-only", {16, 1, 14, 0, {2, 40}}, MODBUS_EXCEPTION_ILLEGAL_FUNCTION},
      {"no meter has the unit id", {3, kUnknownUnit, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
      {"unit 255 with two meters", {3, 255, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
      {"a meter that never answered", {4, 2, 14, 2, {}}, MODBUS_EXCEPTION_GATEWAY_TARGET},
  };
  std::vector<ClientRequest> requests;
  std::vector<Reply> expected;
  std::vector<std::string> what;
  for (const Case& c : cases) {
    requests.push_back(c.request);
    expected.push_back(Reply::of_exception(c.exception));
    what.push_back(c.what);
  }
  expect_replies(ask(GetParam(), gateway.port(), requests), requests, expected, what);

  // Nothing was written: the meter's PT ratio is as it was.
  EXPECT_EQ(read_until(gateway.port(), 1, 14, 1, has_words), Reply::of_words(static_words(14, 1)));
  const GatewayRun run = gateway.stop();
  // The summary on standard error at the end of the run includes the request counts.
  EXPECT_NE(run.err.find("Modbus TCP: requests "), std::string::npos) << run.err;
}

TEST_P(GatewayClients, FindAMeterThatFellSilentStale) {
  // The meter completes its first round, then is gone for good.
  Gateway gateway({"--sim-static", "--interval", "0.2", "--timeout-ms", "100", "--sim-fault",
                   "gone:every=12,times=1,requests=100000"});
  // The second round, which failed, comes after the first has reached every
  // output: from then on a 0B is no meter without a round.
  ASSERT_NE(gateway.out().wait_for("\"round\":2"), "") << gateway.out().text();
  ASSERT_NE(gateway.out().text().find("\"view\""), std::string::npos) << "no completed round";
  // Its last round ages past three intervals.
  const auto stale = [](const Reply& r) { return r.exception == MODBUS_EXCEPTION_GATEWAY_TARGET; };
  // Retries until the first 0B, riding out the stretch in which round 1's words are still current.
  ASSERT_TRUE(stale(read_until(gateway.port(), 1, 14, 2, stale)));

  std::vector<ClientRequest> requests;
  // With one meter, units 0 and 255 reach it as well, so all three must now get the stale 0B, not
  // words.
  for (int unit : {1, 0, 255}) requests.push_back({3, unit, 20, 10, {}});
  const std::vector<Reply> replies = ask(GetParam(), gateway.port(), requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i], Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET)) << "unit " << requests[i].unit;
  }
  const GatewayRun run = gateway.stop();
  // "rounds completed 1" proves the meter answered once and stayed gone for the rest of the run.
  EXPECT_NE(run.err.find("slave 1: rounds completed 1,"), std::string::npos) << run.err;
}

TEST_P(GatewayClients, WriteThePtRatioThroughTheLine) {
  // The meter's first write is echoed with another value.
  Gateway gateway(
      {"--sim-static", "--interval", "0.2", "--modbus-tcp-writes", "forward", "--sim-fault", "wrong-echo:times=1"});
  ASSERT_TRUE(has_words(read_until(gateway.port(), 1, 14, 2, has_words)));
  // The two-register write puts the default CT ratio back beside the new PT ratio, so only the PT
  // ratio changes.
  const uint16_t ct = sim::kDefaultCtRatio;
  struct Case {
    const char* what;
    ClientRequest request;
    Reply reply;
  };
  // The echo of function 6 is address and value, that of function 16 is address and count, hence
  // {14, 2}; unit 0 reaches the only meter; the meter's own illegal-address answer is passed on.
  const Case cases[] = {
      {"the meter's echo differs", {6, 1, 14, 0, {3}}, Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET)},
      {"one register", {6, 1, 14, 0, {5}}, Reply::of_words({14, 5})},
      {"two registers", {16, 0, 14, 0, {7, ct}}, Reply::of_words({14, 2})},
      {"the meter has no such register",
       {6, 1, 200, 0, {1}},
       Reply::of_exception(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS)},
      {"no meter has the unit id", {6, kUnknownUnit, 14, 0, {9}}, Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET)},
  };
  std::vector<ClientRequest> requests;
  std::vector<Reply> expected;
  std::vector<std::string> what;
  for (const Case& c : cases) {
    requests.push_back(c.request);
    expected.push_back(c.reply);
    what.push_back(c.what);
  }
  expect_replies(ask(GetParam(), gateway.port(), requests), requests, expected, what);

  // A round after the writes reads the last one back.
  const Reply written = Reply::of_words({7, ct});
  // Only a round after the last write shows it, so read_until retries until registers 14-15 read 7
  // and the default CT ratio.
  EXPECT_EQ(read_until(gateway.port(), 1, 14, 2, [&](const Reply& r) { return r == written; }), written);
  const GatewayRun run = gateway.stop();
  // The log names the pair of registers the last write covered.
  EXPECT_NE(run.err.find("slave 1: a Modbus TCP client's write of registers 14-15 was echoed as written"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(Clients, GatewayClients, ::testing::ValuesIn(kClientKinds),
                         [](const ::testing::TestParamInfo<ClientKind>& info) { return name_of(info.param); });

TEST(GatewayLoad, TwentyClientsReadingInALoopGetTheMetersWordsAndCostNoRound) {
  constexpr int kClients = 20;
  // 20 clients making 200 reads each make 4000 reads across the three meters.
  constexpr int kReadsPerClient = 200;
  // Rounds a fifth of a second apart: words stay current for three such
  // periods, so a polling thread that waits its turn for the CPU behind the
  // clients does not turn their reads into "stale" exceptions.
  Gateway gateway({"--slave", "1,2,3", "--sim-static", "--interval", "0.2", "--modbus-tcp-max-connections",
                   std::to_string(kClients), "--modbus-tcp-max-per-address", std::to_string(kClients)});
  for (int unit : {1, 2, 3}) ASSERT_TRUE(has_words(read_until(gateway.port(), unit, 14, 2, has_words))) << unit;

  // Each slot is written only by its own client's thread and read after the joins, so no lock is
  // needed.
  std::vector<std::string> faults(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const ModbusClient client = connect_client(gateway.port(), 1);
      // A client stops at its first mismatch, so each slot keeps only the first fault.
      for (int i = 0; i < kReadsPerClient && faults[c].empty(); ++i) {
        // (c + i) mod kPollStepCount walks each client through every block from a different
        // starting block, and the unit rotates 1, 2, 3 on the same connection.
        const PollStep& step = kPollSteps[static_cast<std::size_t>(c + i) % kPollStepCount];
        modbus_set_slave(client.get(), 1 + (c + i) % 3);
        // Odd reads use function 4 and even reads function 3.
        const int function = i % 2 ? MODBUS_FC_READ_INPUT_REGISTERS : MODBUS_FC_READ_HOLDING_REGISTERS;
        const Reply reply = read_with(client.get(), function, step.first_register, step.words);
        if (reply != Reply::of_words(static_words(step.first_register, step.words))) {
          faults[c] = "read " + std::to_string(i) + " of registers from " + std::to_string(step.first_register) +
                      ": " + (reply.failed ? "no reply" : reply.exception ? "exception " + std::to_string(reply.exception)
                                                                        : "other words");
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(faults[c], "") << "client " << c;

  const GatewayRun run = gateway.stop();
  EXPECT_EQ(run.status, 0) << run.err;
  // Every client kept its connection.
  EXPECT_NE(run.err.find(", refused 0,"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", evicted 0\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", abandoned 0; sweep median"), std::string::npos) << run.err;
}

TEST(GatewaySite, ServesTheMetersOfSeveralLinesByTheirUnitIds) {
  e2e::TempDir dir;
  // The file gives panel-a's slaves units 11 and 12 and panel-b's slave 1 unit 21; panel-b's slave
  // 2 has none, so it is not served. Its modbus_tcp section replaces --modbus-tcp, hence listen
  // false.
  const std::string site = write_file(dir, "site.json", R"({"lines": [
    {"name": "panel-a", "simulated": true, "meters": [{"slave": 1, "unit": 11}, {"slave": 2, "unit": 12}]},
    {"name": "panel-b", "simulated": true, "meters": [{"slave": 1, "unit": 21}, {"slave": 2}]}],
  "modbus_tcp": {"listen": "127.0.0.1:0", "writes": "forward"}})");
  Gateway gateway({"--config", site, "--sim-static", "--interval", "0.2"}, false);
  for (int unit : {11, 12, 21}) {
    SCOPED_TRACE("unit " + std::to_string(unit));
    // A 24-word read of registers 30-53 from each served unit must match the fixed table, on both
    // lines.
    EXPECT_EQ(read_until(gateway.port(), unit, 30, 24, has_words), Reply::of_words(static_words(30, 24)));
  }
  EXPECT_NE(gateway.err().text().find("not served, without a \"unit\" in the site file: line panel-b, slave 2"),
            std::string::npos)
      << gateway.err().text();

  // Slave ids are no unit ids here; the write goes to panel-b's slave 1 alone.
  const std::vector<ClientRequest> requests = {
      {3, 1, 14, 2, {}}, {3, 2, 14, 2, {}}, {6, 21, 14, 0, {6}}, {6, 1, 14, 0, {6}}};
  const std::vector<Reply> replies = pymodbus_requests(gateway.port(), requests);
  const std::vector<Reply> expected = {Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET),
                                       Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET), Reply::of_words({14, 6}),
                                       Reply::of_exception(MODBUS_EXCEPTION_GATEWAY_TARGET)};
  // In a site of several lines slave ids are not unit ids, so unit 1 and unit 2 get 0B for reads
  // and for the write; only unit 21's write is echoed.
  expect_replies(replies, requests, expected, {"slave id 1", "slave id 2", "unit 21", "write to slave id 1"});
  const Reply six = Reply::of_words({6});
  // Retries until a round on panel-b has read back the written 6.
  EXPECT_EQ(read_until(gateway.port(), 21, 14, 1, [&](const Reply& r) { return r == six; }), six);
  // Unit 11 shares slave id 1 with unit 21 but lies on the other line, so its register 14 must
  // still hold the fixed-table word.
  for (int unit : {11, 12}) {
    EXPECT_EQ(read_until(gateway.port(), unit, 14, 1, has_words), Reply::of_words(static_words(14, 1))) << unit;
  }
  const GatewayRun run = gateway.stop();
  EXPECT_NE(run.err.find("line panel-b, slave 1: a Modbus TCP client's write of register 14 was echoed"),
            std::string::npos)
      << run.err;
}

TEST(GatewaySite, RefusesUnitIdsAndSettingsItCannotUse) {
  e2e::TempDir dir;
  struct Case {
    const char* text;
    std::string message;
  };
  // Each message must name where the problem is; ":3:" is the text line holding the second "unit":
  // 5. Units must be whole numbers from 1 to 247, and only sites of several lines may give them.
  const Case cases[] = {
      {R"({"lines": [{"name": "a", "simulated": true, "meters": [{"slave": 1, "unit": 5}]},
 {"name": "b", "simulated": true, "meters": [{"slave": 2}, {"slave": 1,
  "unit": 5}]}]})",
       ":3: lines[1].meters[1].unit: unit 5 is given twice (also at "},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1, "unit": 248}]}, {"simulated": true, "meters": [{"slave": 1}]}]})",
       "lines[0].meters[0].unit: '248' is out of range; give 1 to 247"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1, "unit": 0}]}, {"simulated": true, "meters": [{"slave": 1}]}]})",
       "lines[0].meters[0].unit: '0' is out of range; give 1 to 247"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1, "unit": "7"}]}, {"simulated": true, "meters": [{"slave": 1}]}]})",
       "lines[0].meters[0].unit: must be a whole number, not a string"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1, "unit": 7}]}]})",
       "lines[0].meters[0].unit: \"unit\" is for sites of several lines; with one line a meter's unit id is its slave "
       "id"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1}]}], "modbus_tcp": {"writes": "allow"}})",
       "modbus_tcp.writes: 'allow': give refuse or forward"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1}]}], "modbus_tcp": {"listen": "127.0.0.1:70000"}})",
       "modbus_tcp.listen: '127.0.0.1:70000': expected [ADDR:]PORT"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1}]}], "modbus_tcp": {"max_connections": 0}})",
       "modbus_tcp.max_connections: '0' is out of range; give 1 to 1000"},
      {R"({"lines": [{"simulated": true, "meters": [{"slave": 1}]}], "modbus_tcp": {"port": 502}})", "modbus_tcp.port: unknown key"},
  };
  // Files are numbered in case order, so site0.json is the duplicate-unit case checked again
  // below.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string site = write_file(dir, "site" + std::to_string(index++) + ".json", c.text);
    // --rounds 1 bounds the run should a file be accepted; each case expects exit status 2 and the
    // file's path in the message.
    const e2e::RunResult run = e2e::run_runner({"--config", site, "--rounds", "1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(site + ":"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  // Both places of a unit given twice.
  const e2e::RunResult twice = e2e::run_runner({"--config", dir.file("site0.json"), "--rounds", "1"});
  EXPECT_NE(twice.err.find("(also at " + dir.file("site0.json") + ":1: lines[0].meters[0].unit)"), std::string::npos)
      << twice.err;

  // The command line's own checks.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--modbus-tcp", "localhost"},
                                               {"--modbus-tcp-writes", "yes"},
                                               {"--modbus-tcp-max-per-address", "-1"}}) {
    // The lambda, called at once, appends --rounds 1 to a copy of each bad option's arguments; the
    // message must name the option.
    const e2e::RunResult run = e2e::run_runner([&] {
      std::vector<std::string> all = args;
      all.insert(all.end(), {"--rounds", "1"});
      return all;
    }());
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_NE(run.err.find(args[0]), std::string::npos) << run.err;
  }
}

TEST(GatewaySite, SaysWhenAnAddressCannotBeUsedBeforePolling) {
  // holder keeps the loopback port bound, so a second run asked to listen on it must fail with
  // status 2 before polling; its empty standard output shows no meter was read.
  Gateway holder({"--sim-static"});
  const e2e::RunResult run =
      e2e::run_runner({"--modbus-tcp", "127.0.0.1:" + std::to_string(holder.port()), "--rounds", "1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Modbus TCP"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "") << "a meter was polled";
}

}  // namespace
}  // namespace modbus_tcp_test
