// One host thread polls a meter while three others read it, as the controller
// does. Run under ThreadSanitizer this must report no data race; in every
// build no view may show a 32-bit pair torn between two answers.
#include <atomic>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "adw300/control_codes.h"
#include "tests/support/json.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/quiet_host.h"

namespace {

// With PT 1000 and CT 1 the power rows show the raw pair exactly
// (raw * 1000 * 1 / 1000), so a view can be checked for torn pairs.
constexpr uint16_t kPt = 1000;
constexpr uint16_t kCt = 1;

const char* const kPairKeys[] = {"A相有功功率", "B相有功功率", "C相有功功率", "总有功功率",
                                 "A相无功功率", "B相无功功率", "C相无功功率", "总无功功率",
                                 "A相视在功率", "B相视在功率", "C相视在功率", "总视在功率"};

// Round r answers every register of a pair with the same word r, so any pair
// whose high and low words differ mixes two answers.
MeterRegisters round_registers(uint16_t r) {
  MeterRegisters regs;
  for (uint16_t& word : regs.reg) word = r;
  regs.reg[14] = kPt;
  regs.reg[15] = kCt;
  return regs;
}

bool pair_is_whole(int64_t value) {
  return (value >> 16) == (value & 0xFFFF);
}

class ConcurrencyTest : public MeterTest {
 protected:
  // Polls rounds until enough views were rebuilt from rounds in progress, or
  // the round budget runs out. Each round completes a second after the one
  // before on the settable clock, so the next view fetched is rebuilt.
  void poll(std::atomic<bool>& stop, std::atomic<int>& views_checked) {
    for (uint16_t r = 1; r < 20000 && !stop; ++r) {
      const MeterRegisters regs = round_registers(r);
      settable_clock::advance(boost::posix_time::seconds(1));
      complete_round(regs);
      if (r > 200 && views_checked > 50 && rebuilds_seen() >= 2) break;
    }
    stop = true;
  }

  int rebuilds_seen() const { return static_cast<int>(times_seen_.load()); }

  void read_views(std::atomic<bool>& stop, std::atomic<int>& views_checked, std::atomic<int>& torn) {
    std::string last_time;
    std::vector<char> out(8192);
    while (!stop) {
      int out_len = 0;
      if (device.DeviceIoControl(CMD_GET_JSON_TEXT, nullptr, 0, out.data(), static_cast<int>(out.size()), out_len) != 0)
        continue;
      // Text that is not JSON fails the test here.
      const Json::Value view = parse_json(std::string(out.data(), static_cast<std::size_t>(out_len)));
      // Until the first round completes the view is null.
      if (view.isNull()) continue;
      if (!view.isObject() || view.size() != 55) {
        ++torn;
        continue;
      }
      for (const char* key : kPairKeys)
        if (!pair_is_whole(view[key].asInt64())) ++torn;
      const std::string stamp = view["更新时间"].asString();
      if (stamp != last_time) {
        last_time = stamp;
        ++times_seen_;
      }
      ++views_checked;
    }
  }

  void query_values(std::atomic<bool>& stop, std::atomic<int>& bad) {
    const std::set<std::string> messages = {"数据未就绪", "数据已超时", "不支持变量"};
    while (!stop) {
      try {
        device.Get_Value(1, "A相电压");
        ++bad;
      } catch (const std::out_of_range& e) {
        if (!messages.count(e.what())) ++bad;
      }
    }
  }

  void report_writes(std::atomic<bool>& stop, std::atomic<int>& bad) {
    while (!stop) {
      unsigned char out[4];
      int out_len = 0;
      device.DeviceIoControl(0, nullptr, 0, out, sizeof out, out_len);
      int32_t result;
      std::memcpy(&result, out, sizeof result);
      if (out_len != 4 || (result != -1 && result != 1 && result != 3)) ++bad;
    }
  }

  std::atomic<int> times_seen_{0};
};

TEST_F(ConcurrencyTest, ViewsQueriesAndReportsWhilePolling) {
  // The device writes a line per round and per call: thousands here.
  std::optional<QuietStdout> quiet(std::in_place);
  host.batch_result = false;
  std::atomic<bool> stop{false};
  std::atomic<int> views_checked{0}, torn{0}, bad_queries{0}, bad_reports{0};

  std::thread poller([&] { poll(stop, views_checked); });
  std::thread viewer([&] { read_views(stop, views_checked, torn); });
  std::thread querier([&] { query_values(stop, bad_queries); });
  std::thread reporter([&] { report_writes(stop, bad_reports); });
  poller.join();
  viewer.join();
  querier.join();
  reporter.join();
  quiet.reset();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(bad_queries.load(), 0);
  EXPECT_EQ(bad_reports.load(), 0);
  EXPECT_GT(views_checked.load(), 0);
  EXPECT_TRUE(device.data_ready_);
}

}  // namespace
