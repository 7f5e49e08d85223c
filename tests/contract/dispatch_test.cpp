// How the plug-in reaches operations that a derived class may override: the
// framework's OpenPort as the serial-port device's own implementation, never
// through the virtual table; Reset, and the view's GenJsonData, through it. A
// class that overrides them sees exactly the calls the host expects it to see.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adw300/control_codes.h"
#include "adw300/polling_cycle.h"
#include "tests/support/meter_fixture.h"

namespace {

// Counts the calls that reach its overrides, and passes each on.
class CountingMeter : public TestableADW300 {
 public:
  int OpenPort() override {
    ++open_port_overrides;
    return TestableADW300::OpenPort();
  }
  void Reset() override {
    ++reset_overrides;
    TestableADW300::Reset();
  }
  void GenJsonData() override {
    ++gen_json_overrides;
    TestableADW300::GenJsonData();
  }
  int open_port_overrides = 0;
  int reset_overrides = 0;
  int gen_json_overrides = 0;
};

struct Counts {
  int open_port_overrides;
  int open_port_in_framework;
  int reset_overrides;
  int gen_json_overrides;
  bool operator==(const Counts& o) const {
    return open_port_overrides == o.open_port_overrides && open_port_in_framework == o.open_port_in_framework &&
           reset_overrides == o.reset_overrides && gen_json_overrides == o.gen_json_overrides;
  }
};

void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{OpenPort overrides " << c.open_port_overrides << ", OpenPort in the framework " << c.open_port_in_framework
      << ", Reset overrides " << c.reset_overrides << ", GenJsonData overrides " << c.gen_json_overrides << "}";
}

struct Bench {
  CountingMeter device;
  HostRecorder host;
  std::vector<unsigned char> out = std::vector<unsigned char>(8192);
  int out_len = 0;

  Bench() {
    host.attach(device);
    device.b_mode_ = 2;  // 320 checks its text too
  }
  int request(int code, const std::string& in = {}, int out_cap = 8192) {
    return device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()), out.data(), out_cap, out_len);
  }
  // Answers the polling steps of a round up to (not including) the last.
  void poll_until_last_step() {
    device.RefreshStatus();
    for (std::size_t i = 0; i + 1 < std::size(kPollSteps); ++i)
      host.reply(device, std::vector<uint16_t>(kPollSteps[i].words));
  }
};

const std::string kWrite206 = std::string("\x00\x01\x34\x12", 4);          // register 256 := 0x1234
const std::string kWrite210 = std::string("\x00\x01\x01\x00\x02\x00", 6);  // 256, 257 := 1, 2

struct DispatchCase {
  const char* what;
  std::function<void(Bench&)> prepare;
  std::function<void(Bench&)> act;
  Counts expected;
};

const std::vector<DispatchCase>& dispatch_cases() {
  static const std::vector<DispatchCase> cases = {
      // The requests that open the port: the framework's own OpenPort, once.
      {"206 write", {}, [](Bench& b) { b.request(CMD_WRITE_REGISTER, kWrite206); }, {0, 1, 0, 0}},
      {"210 write", {}, [](Bench& b) { b.request(CMD_WRITE_REGISTERS, kWrite210); }, {0, 1, 0, 0}},
      {"310 signal", {}, [](Bench& b) { b.request(CMD_SIGNAL_310, R"({"signal_id": 1})"); }, {0, 1, 0, 0}},
      {"310 signal refused", {}, [](Bench& b) { b.request(CMD_SIGNAL_310, "{"); }, {0, 1, 0, 0}},
      {"320 signal", {}, [](Bench& b) { b.request(CMD_SIGNAL_320, R"({"signal_id": 1})"); }, {0, 1, 0, 0}},
      // What ends a write's echo or a round: the virtual Reset.
      {"echo of a 206 write",
       [](Bench& b) { b.request(CMD_WRITE_REGISTER, kWrite206); },
       [](Bench& b) { b.host.reply(b.device, {0x1234}); },
       {0, 0, 1, 0}},
      {"echo of a 210 write",
       [](Bench& b) { b.request(CMD_WRITE_REGISTERS, kWrite210); },
       [](Bench& b) { b.host.reply(b.device, {}); },
       {0, 0, 1, 0}},
      {"last answer of a round",
       [](Bench& b) { b.poll_until_last_step(); },
       [](Bench& b) { b.host.reply(b.device, std::vector<uint16_t>(kPollSteps[kPollStepCount - 1].words)); },
       {0, 0, 1, 0}},
      {"cached record restored",
       {},
       [](Bench& b) { b.device.LoadFromCache(std::string(sizeof(AcrelADW300_Data_t), '\x01')); },
       {0, 0, 1, 0}},
      // The view's requests refresh it through the virtual GenJsonData, also
      // when the answer does not fit.
      {"801 view as text", {}, [](Bench& b) { b.request(CMD_GET_JSON_TEXT); }, {0, 0, 0, 1}},
      {"801 without room", {}, [](Bench& b) { b.request(CMD_GET_JSON_TEXT, {}, 0); }, {0, 0, 0, 1}},
      {"803 view's address", {}, [](Bench& b) { b.request(CMD_GET_JSON_POINTER); }, {0, 0, 0, 1}},
      {"803 without room", {}, [](Bench& b) { b.request(CMD_GET_JSON_POINTER, {}, 1); }, {0, 0, 0, 1}},
      // The write-result report reaches none of them.
      {"any other code", {}, [](Bench& b) { b.request(999); }, {0, 0, 0, 0}},
  };
  return cases;
}

TEST(Dispatch, OpenPortDirectlyResetAndViewThroughTheVirtualTable) {
  for (const DispatchCase& c : dispatch_cases()) {
    SCOPED_TRACE(c.what);
    const QuietStdout quiet;
    Bench b;
    if (c.prepare) c.prepare(b);
    b.device.open_port_overrides = b.device.reset_overrides = b.device.gen_json_overrides = 0;
    b.host.clear();

    c.act(b);
    const Counts actual{b.device.open_port_overrides, static_cast<int>(b.host.count("OpenPort")),
                        b.device.reset_overrides, b.device.gen_json_overrides};
    EXPECT_EQ(actual, c.expected);
    // Each Reset override passed the call on: the framework's Reset ran as often.
    EXPECT_EQ(static_cast<int>(b.host.count("Reset")), b.device.reset_overrides);
  }
}

}  // namespace
