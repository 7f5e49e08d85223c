// The master's loop over a device's requests (standin::RoundDriver), on a
// scripted device: how a sequence ends, and what the driver leaves behind.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "host/recorder.h"
#include "host/round_driver.h"

namespace {

using End = standin::RoundDriver::End;

// Reads register 0 on RefreshStatus and again after every answer, until it
// has had `rounds_end_after` answers (0: never); with `asks_again` false it
// asks nothing after the first answer.
class ScriptedDevice : public SPModbus {
 public:
  int rounds_end_after = 0;
  bool asks_again = true;
  int answers = 0;

  int RefreshStatus() override {
    answers = 0;
    return modbus_read_registers(0, 1) == 0 ? 1 : 0;
  }
  int process_payload(tab_type /*table*/, unsigned int /*count*/) override {
    ++answers;
    if (rounds_end_after != 0 && answers == rounds_end_after) return 0;
    if (asks_again) modbus_read_registers(answers, 1);
    return 1;
  }
  bool LoadFromCache(const unsigned char* /*bytes*/, int /*len*/) override { return false; }
  int DeviceIoControl(int /*code*/, const void* /*in*/, int /*in_len*/, void* /*out*/, int /*out_cap*/,
                      int& /*out_len*/) override {
    return 0;
  }
  void RoundDone() override {}
};

std::optional<std::vector<uint16_t>> one_word(const ModbusRequest& /*request*/) {
  return std::vector<uint16_t>{7};
}

TEST(RoundDriver, HowASequenceEnds) {
  struct Case {
    const char* what;
    int rounds_end_after;
    bool asks_again;
    int fail_at;  // the request the line fails, counted from 1; 0: none
    End end;
    int answers;
  };
  const Case cases[] = {
      {"the device ends the round", 3, true, 0, End::kCompleted, 3},
      {"a request fails: the round is abandoned there", 3, true, 2, End::kFailed, 1},
      {"the device asks without end", 0, true, 0, End::kRunaway, 64},
      {"the device stops asking without ending", 3, false, 0, End::kRunaway, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevice device;
    device.rounds_end_after = c.rounds_end_after;
    device.asks_again = c.asks_again;
    standin::RoundDriver driver(device);
    int requests = 0;
    const End end = driver.round([&](const ModbusRequest& request) -> std::optional<std::vector<uint16_t>> {
      if (++requests == c.fail_at) return std::nullopt;
      return one_word(request);
    });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(device.answers, c.answers);
  }
}

TEST(RoundDriver, ANewRoundStartsAfreshAfterAFailure) {
  ScriptedDevice device;
  device.rounds_end_after = 2;
  standin::RoundDriver driver(device);
  EXPECT_EQ(driver.round([](const ModbusRequest&) { return std::optional<std::vector<uint16_t>>(); }), End::kFailed);
  // Nothing of the failed round is left to send: the next round's first request is RefreshStatus's.
  std::vector<int> starts;
  EXPECT_EQ(driver.round([&](const ModbusRequest& request) {
    starts.push_back(request.start);
    return one_word(request);
  }),
            End::kCompleted);
  EXPECT_EQ(starts, (std::vector<int>{0, 1}));
}

TEST(RoundDriver, TheTapSeesEveryRequestAndGetsTheLineBack) {
  ScriptedDevice device;
  device.rounds_end_after = 3;
  HostRecorder host;
  host.attach(device);
  {
    standin::RoundDriver driver(device, &host);
    EXPECT_EQ(driver.round(one_word), End::kCompleted);
  }
  EXPECT_EQ(host.requests.size(), 3u);
  device.RefreshStatus();
  EXPECT_EQ(host.requests.size(), 4u);
}

TEST(RoundDriver, AMeterAnswersReadsFromItsRegistersAndEchoesWrites) {
  const standin::RoundDriver::Responder meter = standin::answer_from({10, 11, 12, 13});
  ModbusRequest read;
  read.start = 2;
  read.count = 3;
  EXPECT_EQ(meter(read), (std::vector<uint16_t>{12, 13, 0}));  // past the registers: zeros
  ModbusRequest single;
  single.function = ModbusRequest::kWriteSingle;
  single.start = 14;
  single.count = 1;
  single.values = {40};
  EXPECT_EQ(meter(single), (std::vector<uint16_t>{40}));
  ModbusRequest multiple;
  multiple.function = ModbusRequest::kWriteMultiple;
  multiple.start = 14;
  multiple.count = 2;
  multiple.values = {1, 40};
  EXPECT_EQ(meter(multiple), (std::vector<uint16_t>{2}));
}

}  // namespace
