// The simulated meter as any Modbus master sees it: libmodbus's own client
// calls over the simulator's pseudo-terminal, so its frames, its register
// table and each fault switch are checked against an independent master.
#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "modbus_client.h"
#include "sim/faults.h"
#include "sim/meter_model.h"
#include "sim/reply_pacer.h"
#include "sim/rtu_frame.h"
#include "sim/simulated_line.h"
#include "sim/static_registers.h"

namespace {

using sim::FaultKind;

// Response timeout for every client in this file. The fault table below depends on it: delay:ms=50
// finishes well inside 300 ms and must succeed, while delay:ms=600 outlasts it and must end in
// ETIMEDOUT.
constexpr int kTimeoutMs = 300;

using Client = e2e::ModbusClient;

// Every test connects through here, so all clients share the one timeout.
Client connect(const std::string& path) {
  return e2e::connect_client(path, kTimeoutMs);
}

// Builds a configuration that serves the fixed register table (static_values) to each listed slave
// id, with switches already parsed. Both vectors are taken by value and moved into the config.
sim::SimConfig static_meters(std::vector<int> slaves, std::vector<sim::FaultSwitch> faults = {}) {
  sim::SimConfig config;
  config.slaves = std::move(slaves);
  config.static_values = true;
  config.faults = std::move(faults);
  return config;
}

// A switch text that fails to parse fails the test but still yields a value-initialised
// FaultSwitch, so the caller's initializer list can still be built and the test runs on.
sim::FaultSwitch fault(const std::string& arg) {
  std::string error;
  const auto parsed = sim::parse_fault(arg, &error);
  EXPECT_TRUE(parsed) << arg << ": " << error;
  return parsed.value_or(sim::FaultSwitch{});
}

TEST(RtuFrame, CrcOfTheTextbookReadRequest) {
  // Read 10 holding registers from 0 at slave 1: 01 03 00 00 00 0A, CRC C5 CD.
  sim::Frame frame{0x01, MODBUS_FC_READ_HOLDING_REGISTERS, 0x00, 0x00, 0x00, 0x0A};
  // Modbus RTU sends the CRC low byte first, so the six-byte request grows to eight bytes ending
  // C5 CD.
  sim::append_crc(frame);
  EXPECT_EQ(frame, (sim::Frame{0x01, MODBUS_FC_READ_HOLDING_REGISTERS, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  EXPECT_TRUE(sim::crc_ok(frame));
  // Flipping a single bit of the address byte must break the check, so the CRC covers the frame
  // body and not just its length.
  frame[2] ^= 1;
  EXPECT_FALSE(sim::crc_ok(frame));
}

TEST(RtuFrame, RequestLengthFromTheFirstBytes) {
  const uint8_t read[] = {1, MODBUS_FC_READ_HOLDING_REGISTERS, 0, 14, 0, 2};
  // With only the slave byte the function code is unknown, and 0 means "need more bytes", not an
  // error.
  EXPECT_EQ(sim::request_length(read, 1), 0);
  // Once the function code shows a read, the length is fixed at 8: six header bytes plus the CRC.
  EXPECT_EQ(sim::request_length(read, 2), 8);
  const uint8_t write_many[] = {1, MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 0, 14, 0, 2, 4};
  // Function 16 carries its byte count at index 6, so six bytes are still too few. With seven, the
  // length is 7 header bytes + 4 data bytes + 2 CRC bytes = 13.
  EXPECT_EQ(sim::request_length(write_many, 6), 0);
  EXPECT_EQ(sim::request_length(write_many, 7), 7 + 4 + 2);
  const uint8_t unknown[] = {1, 0x2B};  // encapsulated interface transport: no length the meter knows
  EXPECT_EQ(sim::request_length(unknown, 2), -1);
}

TEST(SimServer, ServesTheStaticTableForEverySlaveId) {
  sim::SimulatedLine line(static_meters({3, 7}));
  const Client client = connect(line.path());
  // Both configured ids must answer with the same full table, read in one request from register 0.
  for (int slave : {3, 7}) {
    SCOPED_TRACE(slave);
    modbus_set_slave(client.get(), slave);
    uint16_t regs[sim::kRegisterCount] = {};
    ASSERT_EQ(modbus_read_registers(client.get(), 0, sim::kRegisterCount, regs), sim::kRegisterCount)
        << modbus_strerror(errno);
    EXPECT_TRUE(std::equal(sim::kStaticRegisters.begin(), sim::kStaticRegisters.end(), regs));
  }
  // Registers beyond 99 do not exist; another slave id gets no answer.
  modbus_set_slave(client.get(), 3);
  uint16_t word = 0;
  EXPECT_EQ(modbus_read_registers(client.get(), 99, 2, &word), -1);
  // Reading two registers from 99 runs past the table, and the simulator answers with an
  // illegal-address exception rather than staying silent.
  EXPECT_EQ(errno, EMBXILADD);
  modbus_set_slave(client.get(), 4);
  // Slave 4 is not configured, so the simulator says nothing and libmodbus gives up after
  // kTimeoutMs.
  EXPECT_EQ(modbus_read_registers(client.get(), 14, 1, &word), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(SimServer, RatiosAreWritableWithBothWriteFunctions) {
  sim::SimulatedLine line(static_meters({1}));
  const Client client = connect(line.path());
  modbus_set_slave(client.get(), 1);
  ASSERT_EQ(modbus_write_register(client.get(), sim::kPtRatioRegister, 100), 1) << modbus_strerror(errno);
  // holding_register reads the server's own table, which shows the single-register write (function
  // 6) landed before any read-back.
  EXPECT_EQ(line.server().holding_register(1, sim::kPtRatioRegister), 100);
  const uint16_t ratios[] = {2, 300};
  // Function 16 writes the PT and CT ratios in one request. The two-register read-back checks both
  // values.
  ASSERT_EQ(modbus_write_registers(client.get(), sim::kPtRatioRegister, 2, ratios), 2) << modbus_strerror(errno);
  uint16_t read[2] = {};
  ASSERT_EQ(modbus_read_registers(client.get(), sim::kPtRatioRegister, 2, read), 2);
  EXPECT_EQ(read[0], 2);
  EXPECT_EQ(read[1], 300);
}

TEST(SimServer, DynamicValuesChangeAndKeepTheRatios) {
  // A default SimConfig leaves static_values off, so the meter model drives the registers.
  sim::SimulatedLine line(sim::SimConfig{});
  const Client client = connect(line.path());
  modbus_set_slave(client.get(), 1);
  uint16_t first[sim::kRegisterCount] = {}, later[sim::kRegisterCount] = {};
  ASSERT_EQ(modbus_read_registers(client.get(), 0, sim::kRegisterCount, first), sim::kRegisterCount);
  // Twenty further reads let the model step. Their results are not checked; only the last table is
  // kept.
  for (int i = 0; i < 20; ++i) modbus_read_registers(client.get(), 0, sim::kRegisterCount, later);
  EXPECT_EQ(first[sim::kPtRatioRegister], sim::kDefaultPtRatio);
  EXPECT_EQ(first[sim::kCtRatioRegister], sim::kDefaultCtRatio);
  EXPECT_EQ(later[sim::kCtRatioRegister], sim::kDefaultCtRatio);
  // At least one register must have moved, while the ratio registers checked above stay at their
  // defaults.
  EXPECT_FALSE(std::equal(first, first + sim::kRegisterCount, later));
}

// What libmodbus's own client reports for a read that a switch corrupts.
struct FaultCase {
  // The switch text exactly as parse_fault takes it.
  const char* arg;
  int expected_errno;  // 0: the read succeeds
};

TEST(SimServer, EachFaultShowsAsLibmodbusReportsIt) {
  // "truncate" shows up as a timeout because libmodbus keeps waiting for the rest of the frame. A
  // bare "exception" maps to slave device failure, and code=2 maps to illegal data address.
  const FaultCase cases[] = {
      {"timeout", ETIMEDOUT},       {"crc", EMBBADCRC},      {"exception", EMBXSFAIL}, {"exception:code=2", EMBXILADD},
      {"wrong-slave", EMBBADSLAVE}, {"truncate", ETIMEDOUT}, {"delay:ms=50", 0},       {"delay:ms=600", ETIMEDOUT},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.arg);
    // A fresh line for each case, so no switch or strike count carries from one case into the
    // next.
    sim::SimulatedLine line(static_meters({1}, {fault(c.arg)}));
    const Client client = connect(line.path());
    modbus_set_slave(client.get(), 1);
    uint16_t regs[2] = {};
    const int result = modbus_read_registers(client.get(), 14, 2, regs);
    if (c.expected_errno == 0) {
      EXPECT_EQ(result, 2) << modbus_strerror(errno);
      // In the static table, register 14 holds the default PT ratio, so a delayed reply still
      // carries correct data.
      EXPECT_EQ(regs[0], sim::kDefaultPtRatio);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, c.expected_errno) << modbus_strerror(errno);
    }
  }
}

TEST(SimServer, WrongEchoStrikesWritesOnly) {
  sim::SimulatedLine line(static_meters({1}, {fault("wrong-echo")}));
  const Client client = connect(line.path());
  modbus_set_slave(client.get(), 1);
  uint16_t regs[2] = {};
  // The read goes through untouched, which shows wrong-echo strikes writes only.
  EXPECT_EQ(modbus_read_registers(client.get(), 14, 2, regs), 2);
  // libmodbus compares the count echoed to 16 with the request and refuses
  // the reply; the write itself took place.
  const uint16_t pt = 5;
  EXPECT_EQ(modbus_write_registers(client.get(), sim::kPtRatioRegister, 1, &pt), -1);
  EXPECT_EQ(errno, EMBBADDATA);
  // The server applied the write even though the client refused the reply.
  EXPECT_EQ(line.server().holding_register(1, sim::kPtRatioRegister), 5);
  EXPECT_EQ(line.server().fault_strikes(FaultKind::kWrongEcho), 1);
}

TEST(SimServer, SwitchesCountRequestsPerBlockSlaveAndLimit) {
  sim::SimulatedLine line(static_meters({1, 2}));
  const Client client = connect(line.path());
  uint16_t word = 0;
  auto read_fails = [&](int slave, int reg) {
    modbus_set_slave(client.get(), slave);
    return modbus_read_registers(client.get(), reg, 1, &word) == -1;
  };

  // set_faults replaces the switches on the running server without restarting the line.
  line.server().set_faults({fault("exception:every=3")});
  std::vector<bool> failed;
  for (int i = 0; i < 6; ++i) failed.push_back(read_fails(1, 14));
  // every=3 counts requests, so the switch strikes the 3rd and the 6th.
  EXPECT_EQ(failed, (std::vector<bool>{false, false, true, false, false, true}));

  // block=16 strikes only requests whose first register is 16. The read from 14 passes, and each
  // read from 16 fails.
  line.server().set_faults({fault("exception:block=16")});
  EXPECT_FALSE(read_fails(1, 14));
  EXPECT_TRUE(read_fails(1, 16));
  EXPECT_TRUE(read_fails(1, 16));

  // slave=2 ignores slave 1, and times=1 lets the switch strike only the first request to slave 2.
  line.server().set_faults({fault("exception:slave=2,times=1")});
  EXPECT_FALSE(read_fails(1, 14));
  EXPECT_TRUE(read_fails(2, 14));
  EXPECT_FALSE(read_fails(2, 14));
  // The count is 1 even though earlier switches struck four times, so strikes are counted afresh
  // after set_faults.
  EXPECT_EQ(line.server().fault_strikes(FaultKind::kException), 1);
}

TEST(FaultSwitch, ParsesKindsAndKeys) {
  const auto sw = sim::parse_fault("delay:ms=250,every=2,block=30,slave=5,times=3");
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->kind, FaultKind::kDelay);
  EXPECT_EQ(sw->value, 250);
  EXPECT_EQ(sw->every, 2);
  EXPECT_EQ(sw->block, 30);
  EXPECT_EQ(sw->slave, 5);
  EXPECT_EQ(sw->times, 3);

  const auto plain = sim::parse_fault("crc");
  ASSERT_TRUE(plain);
  // Defaults: every=1 strikes each request, and block=-1 matches any first register.
  EXPECT_EQ(plain->every, 1);
  EXPECT_EQ(plain->block, -1);

  // Cases covered: an empty text, an unknown kind, every=0, a key the kind does not take, a
  // non-numeric value, a code out of range, an empty value, and an unknown kind with a valid key.
  // Each must fail and leave a message.
  for (const char* bad : {"", "nonsense", "crc:every=0", "crc:ms=5", "timeout:block=x", "exception:code=300",
                          "delay:ms=", "garbage:slave=248"}) {
    std::string error;
    EXPECT_FALSE(sim::parse_fault(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(MeterModel, ReadingsStayPlausibleAndCountersOnlyRise) {
  sim::MeterModel model(1);
  sim::RegisterTable regs{};
  sim::RegisterTable previous{};
  bool low_word_wrapped = false;
  for (int step = 0; step < 200; ++step) {
    previous = regs;
    model.step(regs);
    for (int p = 0; p < sim::kPhases; ++p) {
      EXPECT_NEAR(regs[sim::kPhaseVoltageRegister + p], 2300, 50);
      EXPECT_NEAR(regs[sim::kLineVoltageRegister + p], 3984, 90);  // sqrt(3) x phase voltage
      EXPECT_GE(regs[sim::kPowerFactorRegister + p], 900);
      EXPECT_LE(regs[sim::kPowerFactorRegister + p], 1000);
    }
    EXPECT_NEAR(regs[sim::kFrequencyRegister], 5000, 10);
    // The totals are the sums of the phases (within rounding).
    for (int first : {sim::kActivePowerRegister, sim::kReactivePowerRegister, sim::kApparentPowerRegister}) {
      // get_pair joins two consecutive registers into one int32. The total at first+6 must equal
      // the sum of the three phase pairs at first, first+2 and first+4.
      const int32_t sum = sim::get_pair(regs, first) + sim::get_pair(regs, first + 2) + sim::get_pair(regs, first + 4);
      EXPECT_EQ(sim::get_pair(regs, first + 6), sum);
    }
    EXPECT_LT(sim::get_pair(regs, sim::kReactivePowerRegister + 4), 0);  // phase C is capacitive
    // From the second step on, no energy counter pair may go down.
    if (step == 0) continue;
    for (int k = 0; k < sim::kEnergyCounters; ++k) {
      for (int first : {sim::kTotalEnergyRegister, sim::kPhaseEnergyRegister[0], sim::kPhaseEnergyRegister[2]}) {
        const int reg = first + 2 * k;
        EXPECT_GE(sim::get_pair(regs, reg), sim::get_pair(previous, reg)) << "register " << reg;
        // regs[reg] is the high word of the pair, so a rise there means the low word overflowed
        // and carried. The test requires this to happen within 200 steps so the carry path is
        // exercised.
        if (regs[reg] > previous[reg]) low_word_wrapped = true;
      }
    }
  }
  EXPECT_TRUE(low_word_wrapped) << "no energy counter carried into its high word";
}

// When a paced reply completes, worked by hand: the request's characters
// from its first byte, then the turnaround or the 3.5-character silence,
// whichever is longer, then the reply's characters. No clock is read.
TEST(ReplyPacer, AReplyCompletesWhenItWouldOnTheLine) {
  using std::chrono::nanoseconds;
  // 9600 8N1: a character is 10 / 9600 s, the silence 3.5 characters. 8E1: 11 bits a character.
  // 115200 8N1: 10 / 115200 s a character, the silence fixed at 1.75 ms.
  constexpr int64_t kChar = 1041667, kSilence = 3645833;
  // 11 bits at 9600 baud is 1145833 ns, and 3.5 characters of that is 4010417 ns.
  constexpr int64_t kChar8E1 = 1145833, kSilence8E1 = 4010417;
  // 10 bits at 115200 baud is about 86806 ns. The silence does not scale at this speed: it stays
  // 1.75 ms.
  constexpr int64_t kFastChar = 86806, kFastSilence = 1750000;
  // Baud rate, parity and stop bits for each line under test.
  const line::SerialLine line_8n1{9600, line::Parity::kNone, 1}, line_8e1{9600, line::Parity::kEven, 1},
      fast{115200, line::Parity::kNone, 1};
  struct Case {
    const char* what;
    line::SerialLine line;
    double turnaround_ms;
    int64_t last_byte_ns;  // after the first
    std::size_t request, reply;
    int64_t done_ns;  // after the first byte
  };
  // Fourth case: a 5 ms turnaround is longer than the 3.65 ms silence, so it replaces the silence.
  // Last case: the request's last byte lands 20 ms after the first, later than its 8 characters
  // (about 8.3 ms), so timing counts from that byte instead.
  const Case cases[] = {
      {"24 registers at 9600 8N1", line_8n1, 1.0, 0, 8, 53, 8 * kChar + kSilence + 53 * kChar},
      {"even parity", line_8e1, 1.0, 0, 8, 9, 8 * kChar8E1 + kSilence8E1 + 9 * kChar8E1},
      {"115200 baud", fast, 1.0, 0, 8, 9, 8 * kFastChar + kFastSilence + 9 * kFastChar},
      {"a turnaround longer than the silence", line_8n1, 5.0, 0, 8, 9, 8 * kChar + 5000000 + 9 * kChar},
      {"a request slower than the line", line_8n1, 1.0, 20000000, 8, 9, 20000000 + kSilence + 9 * kChar},
  };
  // An arbitrary non-zero origin; only differences from it are checked.
  const line::LineClock::time_point first{nanoseconds(1'000'000'000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::ReplyPacer pacer({c.line, c.turnaround_ms});
    const auto done = pacer.reply_done(first, first + nanoseconds(c.last_byte_ns), c.request, c.reply);
    // Character times are rounded to the nanosecond: a few ns either way.
    EXPECT_NEAR(static_cast<double>(std::chrono::duration_cast<nanoseconds>(done - first).count()),
                static_cast<double>(c.done_ns), 100.0);
  }
}

}  // namespace
