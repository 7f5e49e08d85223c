// The simulated meter's fault switches for a meter that drops off the line
// and for noise between frames, as an independent master (libmodbus's own
// client) sees them.
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "modbus_client.h"
#include "sim/faults.h"
#include "sim/simulated_line.h"
#include "sim/static_registers.h"

namespace {

using sim::FaultKind;

constexpr int kTimeoutMs = 200;

using Client = e2e::ModbusClient;

Client connect(const std::string& path) {
  return e2e::connect_client(path, kTimeoutMs);
}

sim::SimConfig static_meter(const std::vector<std::string>& switches) {
  sim::SimConfig config;
  config.static_values = true;
  for (const std::string& arg : switches) {
    std::string error;
    const auto sw = sim::parse_fault(arg, &error);
    EXPECT_TRUE(sw) << arg << ": " << error;
    if (sw) config.faults.push_back(*sw);
  }
  return config;
}

// True when a read of `count` registers from `first` is answered.
bool answered(modbus_t* ctx, int first, int count) {
  std::vector<uint16_t> regs(static_cast<std::size_t>(count));
  const int n = modbus_read_registers(ctx, first, count, regs.data());
  EXPECT_TRUE(n == count || errno == ETIMEDOUT) << modbus_strerror(errno);
  return n == count;
}

TEST(SimOutage, AGoneMeterIsSilentForTheGivenRequestsThenBack) {
  // A crc switch on every request too: while the meter is gone it sees none.
  sim::SimulatedLine line(static_meter({"gone:block=30,requests=3,times=1", "crc:block=16,every=2"}));
  const Client client = connect(line.path());
  EXPECT_TRUE(answered(client.get(), 14, 2));
  EXPECT_FALSE(answered(client.get(), 30, 24));  // gone from here
  EXPECT_FALSE(answered(client.get(), 14, 2));
  EXPECT_FALSE(answered(client.get(), 16, 1));  // not seen by the crc switch
  EXPECT_TRUE(answered(client.get(), 14, 2));   // back
  EXPECT_TRUE(answered(client.get(), 16, 1));   // the first request 16 the crc switch sees
  EXPECT_TRUE(answered(client.get(), 30, 24));  // times=1: gone once only
  EXPECT_EQ(line.server().fault_strikes(FaultKind::kGone), 1);
  EXPECT_EQ(line.server().fault_strikes(FaultKind::kBadCrc), 0);
}

TEST(SimOutage, NoiseFollowsAGoodReply) {
  sim::SimulatedLine line(static_meter({"noise:bytes=6,times=1"}));
  const Client client = connect(line.path());
  uint16_t ratios[2] = {};
  ASSERT_EQ(modbus_read_registers(client.get(), sim::kPtRatioRegister, 2, ratios), 2) << modbus_strerror(errno);
  EXPECT_EQ(ratios[0], sim::kStaticRegisters[sim::kPtRatioRegister]);
  EXPECT_EQ(ratios[1], sim::kStaticRegisters[sim::kCtRatioRegister]);

  // The six stray bytes went out with the reply and wait on the line.
  const int fd = modbus_get_socket(client.get());
  std::vector<uint8_t> stray;
  uint8_t buffer[64];
  pollfd waiting{fd, POLLIN, 0};
  while (stray.size() < 6 && ::poll(&waiting, 1, kTimeoutMs) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    stray.insert(stray.end(), buffer, buffer + n);
  }
  EXPECT_EQ(stray, (std::vector<uint8_t>{0x00, 0xFF, 0x55, 0xAA, 0x00, 0xFF}));
  EXPECT_EQ(line.server().fault_strikes(FaultKind::kNoise), 1);
}

TEST(SimOutage, SwitchTextsOfTheNewKinds) {
  const auto gone = sim::parse_fault("gone");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, FaultKind::kGone);
  EXPECT_EQ(gone->value, 11);  // one round
  const auto noise = sim::parse_fault("noise:bytes=9,every=2");
  ASSERT_TRUE(noise);
  EXPECT_EQ(noise->kind, FaultKind::kNoise);
  EXPECT_EQ(noise->value, 9);
  EXPECT_EQ(noise->every, 2);
  for (const char* bad : {"gone:requests=0", "gone:bytes=3", "noise:bytes=65", "noise:requests=2"}) {
    std::string error;
    EXPECT_FALSE(sim::parse_fault(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_STREQ(sim::fault_name(FaultKind::kGone), "gone");
  EXPECT_STREQ(sim::fault_name(FaultKind::kNoise), "noise");
}

}  // namespace
