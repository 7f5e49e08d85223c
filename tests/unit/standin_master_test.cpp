// The stand-in's Modbus master: a reply frame reaches the device only whole
// and from its own slave, decoded into recv_regs_ as devices expect it; each
// device's wiring lives and dies with the device.
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "host/recorder.h"
#include "host/standin.h"
#include "tests/support/json.h"
#include "tests/support/meter_fixture.h"

namespace {

// A Modbus device that records what its master hands it.
class ProbeDevice : public SPModbus {
 public:
  bool LoadFromCache(const unsigned char* /*bytes*/, int /*len*/) override { return false; }
  int DeviceIoControl(int /*code*/, const void* /*in*/, int /*in_len*/, void* /*out*/, int /*out_cap*/,
                      int& /*out_len*/) override {
    return 0;
  }
  void RoundDone() override {}
  int process_payload(tab_type table, unsigned int count) override {
    payloads.push_back({table, std::vector<uint16_t>(recv_regs_, recv_regs_ + count)});
    return 7;
  }
  int on_error() override {
    ++errors;
    return 0;
  }

  struct Payload {
    tab_type table;
    std::vector<uint16_t> words;
  };
  std::vector<Payload> payloads;
  int errors = 0;
};

std::vector<unsigned char> bytes_of(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

ModbusRequest read_request(int start, int count) {
  ModbusRequest request;
  request.start = start;
  request.count = count;
  return request;
}

TEST(StandinMaster, DecodesGoodRepliesIntoTheMastersBuffer) {
  const struct {
    const char* what;
    const char* frame;  // hex, CRC included
    SPModbus::tab_type table;
    std::vector<uint16_t> words;
  } cases[] = {
      {"03, two registers",
       "01030400010002"
       "2a32",
       SPModbus::TAB_HOLDING_REGISTERS,
       {1, 2}},
      // The echo of 06 is the request itself: register 1, value 3.
      {"06 echo",
       "010600010003"
       "980b",
       SPModbus::TAB_HOLDING_REGISTERS,
       {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeDevice device;
    std::vector<unsigned char> frame = bytes_of(c.frame);
    EXPECT_EQ(device.process(frame.data(), static_cast<unsigned int>(frame.size())), 7);
    ASSERT_EQ(device.payloads.size(), 1u);
    EXPECT_EQ(device.payloads[0].table, c.table);
    EXPECT_EQ(device.payloads[0].words, c.words);
    EXPECT_EQ(device.errors, 0);
  }
}

TEST(StandinMaster, RepliesItBuildsDecodeAsDevicesExpectThem) {
  ModbusRequest single;
  single.function = ModbusRequest::kWriteSingle;
  single.start = 0x0102;
  single.count = 1;
  single.values = {300};
  ModbusRequest multiple;
  multiple.function = ModbusRequest::kWriteMultiple;
  multiple.start = 0x0200;
  multiple.count = 3;
  multiple.values = {7, 8, 9};
  std::vector<uint16_t> many(125);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(0xFF00 + i);

  const struct {
    const char* what;
    ModbusRequest request;
    std::vector<uint16_t> answer;
    std::vector<uint16_t> decoded;
  } cases[] = {
      {"read, 125 registers", read_request(0, 125), many, many},
      {"read, a short reply", read_request(20, 10), {5, 6}, {5, 6}},
      {"06, its own echo", single, {}, {300}},
      {"06, another value", single, {301}, {301}},
      {"16, its own echo", multiple, {}, {16, 3}},
      {"16, another count", multiple, {2}, {16, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeDevice device;
    EXPECT_EQ(standin::answer(device, c.request, c.answer), 7);
    ASSERT_EQ(device.payloads.size(), 1u);
    EXPECT_EQ(device.payloads[0].words, c.decoded);
  }
}

TEST(StandinMaster, AFrameItCannotUseGoesToOnErrorNotToTheDevice) {
  const struct {
    const char* what;
    const char* frame;
  } cases[] = {
      {"CRC wrong",
       "01030400010002"
       "2a33"},
      {"another slave",
       "02030400010002"
       "1932"},
      {"exception 02 to 03",
       "018302"
       "c0f1"},
      {"byte count past the frame",
       "01030600010002"
       "0000"},
      {"no data", "0103"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeDevice device;
    std::vector<unsigned char> frame = bytes_of(c.frame);
    EXPECT_EQ(device.process(frame.data(), static_cast<unsigned int>(frame.size())), -1);
    EXPECT_TRUE(device.payloads.empty());
    EXPECT_EQ(device.errors, 1);
  }

  // The master's own settings key moves the device to another slave.
  ProbeDevice on_two;
  on_two.InitSetting([] {
    Json::Value settings(Json::objectValue);
    settings["slave"] = 2;
    return settings;
  }());
  EXPECT_EQ(standin::slave_of(on_two), 2);
  standin::Frame frame = standin::reply_frame(2, read_request(14, 1), std::vector<uint16_t>{9}.data(), 1);
  EXPECT_EQ(on_two.process(frame.data(), frame.length()), 7);
}

// Any other "slave" leaves the address as it was, without an exception: the
// numbers jsoncpp holds but cannot give as a 64-bit integer included.
TEST(StandinMaster, SlaveSettingThatIsNoAddressIsIgnored) {
  for (const char* slave : {"0", "248", "-1", "2.5", "\"3\"", "true", "[3]", "10000000000000000000", "1e19", "1e30"}) {
    SCOPED_TRACE(slave);
    ProbeDevice device;
    const Json::Value settings = parse_json(std::string(R"({"slave": )") + slave + "}");
    EXPECT_NO_THROW(device.InitSetting(settings));
    EXPECT_EQ(standin::slave_of(device), 1);
  }
}

TEST(StandinWiring, EndsWithTheDevice) {
  // Two devices in turn at one address: the second must not inherit the
  // first one's line, observer or slave.
  std::aligned_storage_t<sizeof(ProbeDevice), alignof(ProbeDevice)> storage;
  HostRecorder host;
  auto* first = new (&storage) ProbeDevice;
  host.attach(*first);
  standin::set_slave(*first, 9);
  first->RefreshStatus();
  EXPECT_TRUE(first->IsProcessing());
  first->~ProbeDevice();

  auto* second = new (&storage) ProbeDevice;
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  EXPECT_EQ(standin::slave_of(*second), 1);
  EXPECT_FALSE(second->IsProcessing());
  host.clear();
  second->RefreshStatus();
  EXPECT_EQ(second->modbus_read_registers(14, 2), -1);  // no line wired
  EXPECT_TRUE(host.calls.empty());
  second->~ProbeDevice();
}

}  // namespace
