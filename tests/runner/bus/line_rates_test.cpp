// Two meters on the paced simulated line at the rates the meter offers, with
// default options: every round completes; and a reply that comes once after
// its timeout is dropped while the line settles, never taken for another
// request's, the next sweep whole again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "expected_view.h"
#include "line/reply_timing.h"
#include "line/rtu_frames.h"
#include "sim/static_registers.h"

namespace {

constexpr int kSweeps = 2;  // a round at 1200 baud takes over 3 s
constexpr int kLongRead = 24;  // registers 30-53, the longest block

// How late the paced meter sends slave 2's reply to registers 30-53 so that
// it arrives after that request's timeout, in the middle of the quiet time
// that follows: the paced reply is complete after the request's characters,
// the silence and the reply's characters.
std::string late_reply_fault(int baud) {
  const line::SerialLine serial{baud, line::Parity::kNone, 1};
  const line::ExchangeLimits block{kLongRead, 0};
  const double due_ms = (line::frame_time_s(serial, line::request_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, kLongRead)) +
                         line::frame_silence_s(serial) +
                         line::frame_time_s(serial, line::reply_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, kLongRead))) *
                        1e3;
  const double late_ms = line::default_reply_timeout_ms(serial, block) - due_ms +
                         line::quiet_after_failure_ms(serial, block) / 2.0;
  return "delay:ms=" + std::to_string(static_cast<int>(late_ms)) + ",slave=2,block=30,times=1";
}

struct RateCase {
  const char* what;
  int baud;
  std::string fault;  // empty: none
  // The round abandoned, if any: slave 2's in the first sweep, at 30-53.
  bool late_reply;
};

TEST(LineRates, EveryRoundCompletesAndALateReplyIsDroppedNotTaken) {
  const RateCase cases[] = {
      {"1200 baud", 1200, "", false},
      {"2400 baud", 2400, "", false},
      {"9600 baud", 9600, "", false},
      {"1200 baud, slave 2 answering 30-53 once after its timeout", 1200, late_reply_fault(1200), true},
  };
  const Json::Value expected_view = e2e::expected_view(sim::kStaticRegisters);
  const auto expected_values = e2e::expected_values(sim::kStaticRegisters);
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"--baud", std::to_string(c.baud), "--slave", "1,2", "--sim-pace", "--sim-static",
                                  "--rounds", std::to_string(kSweeps), "--interval", "0", "-q", "--trace"};
    if (!c.fault.empty()) args.insert(args.end(), {"--sim-fault", c.fault});
    const e2e::RunResult run = e2e::run_runner(args);
    ASSERT_EQ(run.status, 0) << run.err;

    // Every round completed but the one the late reply belonged to; every
    // view shows the meter's own registers.
    int views = 0;
    for (const Json::Value& line : json_lines(run.out)) {
      if (line.isMember("error")) {
        EXPECT_TRUE(c.late_reply) << line;
        EXPECT_EQ(line["slave"], 2);
        EXPECT_EQ(line["round"], 1);
        EXPECT_EQ(line["error"], "no-reply");
        EXPECT_EQ(line["registers"], "30-53");
      }
      if (line.isMember("summary")) {
        for (const std::string& kind : line["summary"]["errors"].getMemberNames()) {
          const bool the_late_one = c.late_reply && line["slave"] == 2 && kind == "no-reply";
          EXPECT_EQ(line["summary"]["errors"][kind].asInt(), the_late_one ? 1 : 0) << line;
        }
      }
      if (!line.isMember("view")) continue;
      ++views;
      for (const std::string& key : expected_view.getMemberNames()) EXPECT_EQ(line["view"][key], expected_view[key]);
      for (const auto& [name, value] : expected_values) EXPECT_EQ(line["values"][name].asDouble(), std::stod(value));
    }
    EXPECT_EQ(views, 2 * kSweeps - (c.late_reply ? 1 : 0)) << run.out;

    // The late reply came, whole, and went no further than the settling
    // line: read and dropped before the next request went out.
    std::vector<std::string> dropped;
    for (const std::string& line : lines_of(run.err)) {
      if (line.find(" rx ") != std::string::npos && line.find("(dropped") != std::string::npos) dropped.push_back(line);
    }
    ASSERT_EQ(dropped.size(), c.late_reply ? 1u : 0u) << run.err;
    if (c.late_reply) {
      EXPECT_NE(dropped[0].find(" rx 02 03 30 "), std::string::npos) << dropped[0];
    }
  }
}

}  // namespace
