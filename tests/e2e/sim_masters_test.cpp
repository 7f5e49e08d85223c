// The simulated meter when its masters come and go: a master that goes in the
// middle of an exchange (closes the port, is killed) leaves nothing behind
// for the next one, as on a real line, where the meter answers into the void
// and the next master opens a port that heard none of it.
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "modbus_client.h"
#include "sim/faults.h"
#include "sim/simulated_line.h"
#include "sim/static_registers.h"

namespace {

// Far beyond any reply below (a long read at 1200 baud takes 0.54 s).
constexpr int kPatientMs = 1500;

// Asks for registers 30-53 without waiting for the reply.
void ask_for_the_long_block(modbus_t* ctx, int slave) {
  const uint8_t read_24[] = {static_cast<uint8_t>(slave), MODBUS_FC_READ_HOLDING_REGISTERS, 0, 30, 0, 24};
  ASSERT_EQ(modbus_send_raw_request(ctx, read_24, sizeof read_24), 8) << modbus_strerror(errno);
}

struct GoneCase {
  const char* what;
  bool paced;
  const char* fault;  // empty: none
};

TEST(SimMasters, ANewMasterHearsNothingOfTheOneThatWent) {
  // The first master asks two meters for their longest block and closes the
  // port before either reply is due: the paced meter takes 0.54 s for each
  // at 1200 baud, the slow one 0.6 s.
  const GoneCase cases[] = {
      {"paced replies at 1200 baud", true, ""},
      {"a delayed reply", false, "delay:ms=600,times=1"},
  };
  for (const GoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimConfig config;
    config.slaves = {1, 2};
    config.static_values = true;
    if (c.paced) config.pace = line::PaceSettings{{1200, line::Parity::kNone, 1}, 1.0};
    if (*c.fault) config.faults.push_back(*sim::parse_fault(c.fault));
    sim::SimulatedLine line(config);
    {
      const e2e::ModbusClient gone = e2e::connect_client(line.path(), kPatientMs);
      ask_for_the_long_block(gone.get(), 2);
      ask_for_the_long_block(gone.get(), 1);
    }
    // Whatever a master sends before the meter has seen the last one go
    // meets a meter still answering; the next one starts once it has.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.server().master_departures() == 0 && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(line.server().master_departures(), 1);
    // The next master's first reads get their own replies, not the replies
    // (slave 2, 24 registers) meant for the one that went.
    const e2e::ModbusClient next = e2e::connect_client(line.path(), kPatientMs);
    uint16_t ratios[2] = {};
    ASSERT_EQ(modbus_read_registers(next.get(), sim::kPtRatioRegister, 2, ratios), 2) << modbus_strerror(errno);
    EXPECT_EQ(ratios[0], sim::kStaticRegisters[sim::kPtRatioRegister]);
    EXPECT_EQ(ratios[1], sim::kStaticRegisters[sim::kCtRatioRegister]);
    uint16_t temperature = 0;
    ASSERT_EQ(modbus_read_registers(next.get(), sim::kTemperatureRegister, 1, &temperature), 1)
        << modbus_strerror(errno);
    EXPECT_EQ(temperature, sim::kStaticRegisters[sim::kTemperatureRegister]);
  }
}

// The built programs, as a user meets the case: adw300-host killed in the
// middle of a round on a slow line, and another started at once against the
// same simulator.
TEST(SimMasters, AHostKilledMidRoundLeavesTheMeterReadyForTheNext) {
  e2e::Child meter({e2e::kSimPath, "--pty", "--pace", "--baud", "1200"});
  const std::string port = meter.read_line();
  ASSERT_FALSE(port.empty());
  auto host = [&port](const std::string& rounds) {
    return std::vector<std::string>{e2e::kHostPath, "--port", port,       "--baud", "1200",
                                    "--timeout-ms", "1500",   "--rounds", rounds};
  };
  {
    e2e::Child killed(host("0"));
    // Round 1 is done and round 2 under way: nearly all of a round at 1200
    // baud is a reply on its way.
    ASSERT_NE(killed.read_line().find("\"view\""), std::string::npos);
    killed.send_signal(SIGKILL);
    killed.wait();
  }
  // The new host completes rounds, and no reply it gets is one meant for
  // the killed host past its first request: sent before the meter had seen
  // the killed host go, that one met a meter still answering, and goes
  // unanswered or reads as the end of the killed host's reply (truncated),
  // depending on how far the meter had got when the machine let it run.
  const e2e::RunResult next = e2e::run_program(host("2"));
  ASSERT_EQ(next.status, 0) << next.err;
  const std::vector<Json::Value> lines = json_lines(next.out);
  ASSERT_FALSE(lines.empty()) << next.out;
  const Json::Value& summary = lines.back()["summary"];
  EXPECT_GE(summary["rounds_completed"].asInt(), 1) << next.out;
  int errors = 0;
  for (const std::string& kind : summary["errors"].getMemberNames()) {
    const int count = summary["errors"][kind].asInt();
    errors += count;
    if (kind != "no-reply" && kind != "truncated") {
      EXPECT_EQ(count, 0) << kind;
    }
  }
  EXPECT_LE(errors, 1) << next.out;
  meter.send_signal(SIGTERM);
  EXPECT_EQ(meter.wait().status, 0);
}

}  // namespace
