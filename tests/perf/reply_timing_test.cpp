#include <algorithm>

#include <gtest/gtest.h>

#include "line/reply_timing.h"
#include "line/rtu_frames.h"
#include "line/serial_rates.h"

namespace {

using line::Parity;
using line::SerialLine;

// The ADW300's largest exchanges: its longest polling block (registers
// 30-53) and the most registers one Modbus write carries.
constexpr line::ExchangeLimits kAdw300{24, MODBUS_MAX_WRITE_REGISTERS};

// Worked by hand from the frames: the longest request is a write of 123
// registers (255 bytes), the longest reply a read of 24 (53 bytes). With c
// the character time and S the closing silence (3.5 c, 1.75 ms above 19200
// baud):
//   timeout = 255 c + 53 c + 80 ms + 4 c + S + 20 ms
//   minimum = 53 c
//   quiet   = 53 c + 4 c + S + 20 ms
// each rounded up to the millisecond.
TEST(ReplyTiming, FiguresAtTheRatesOfTheField) {
  struct Case {
    SerialLine line;
    int timeout_ms;
    int minimum_ms;
    int quiet_ms;
  };
  const Case cases[] = {
      // c = 8.333 ms: 2125 + 441.667 + 80 + 33.333 + 29.167 + 20 = 2729.167; the old fixed
      // 500 ms would end before a 24-register reply (442 ms) and its request (67 ms) are through.
      {{1200, Parity::kNone, 1}, 2730, 442, 525},
      // c = 9.167 ms: 2337.5 + 485.833 + 80 + 36.667 + 32.083 + 20
      {{1200, Parity::kEven, 1}, 2993, 486, 575},
      // c = 4.167 ms: 1062.5 + 220.833 + 80 + 16.667 + 14.583 + 20 = 1414.583
      {{2400, Parity::kNone, 1}, 1415, 221, 273},
      // c = 1.042 ms: 265.625 + 55.208 + 80 + 4.167 + 3.646 + 20 = 428.646
      {{9600, Parity::kNone, 1}, 429, 56, 84},
      // c = 86.8 us, S = 1.75 ms: 22.135 + 4.601 + 80 + 0.347 + 1.75 + 20 = 128.833
      {{115200, Parity::kNone, 1}, 129, 5, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line.baud << " baud, parity " << static_cast<char>(c.line.parity));
    EXPECT_EQ(line::default_reply_timeout_ms(c.line, kAdw300), c.timeout_ms);
    EXPECT_EQ(line::min_reply_timeout_ms(c.line, kAdw300), c.minimum_ms);
    EXPECT_EQ(line::quiet_after_failure_ms(c.line, kAdw300), c.quiet_ms);
  }
}

// Without writes, a read request (8 bytes) is the longest request; a write
// longer than any read sets the longest reply no higher than its echo.
TEST(ReplyTiming, LongestFramesOfEitherKind) {
  const SerialLine line{9600, Parity::kNone, 1};
  const double c = line::character_time_s(line);
  EXPECT_DOUBLE_EQ(line::longest_request_s(line, {24, 0}), 8 * c);
  EXPECT_DOUBLE_EQ(line::longest_request_s(line, {24, 2}), 13 * c);
  EXPECT_DOUBLE_EQ(line::longest_reply_s(line, {24, 123}), 53 * c);
  EXPECT_DOUBLE_EQ(line::longest_reply_s(line, {1, 123}), 8 * c);  // the echo outlasts a 1-register reply
}

// At every standard rate and framing, a meter that answers in the time the
// line allows is heard: the default timeout outlasts the longest read and
// the longest write with their replies and 80 ms of the meter's own time,
// it is never below the minimum, and the quiet outlasts a whole late reply.
TEST(ReplyTiming, EveryRateHearsAMeterThatAnswersInTime) {
  for (int i = 0; i < line::kSerialRateCount; ++i) {
    for (const SerialLine framing :
         {SerialLine{0, Parity::kNone, 1}, SerialLine{0, Parity::kEven, 1}, SerialLine{0, Parity::kOdd, 2}}) {
      SerialLine line = framing;
      line.baud = line::kSerialRates[i].baud;
      SCOPED_TRACE(testing::Message() << line.baud << " baud, " << line::bits_per_character(line) << " bits");
      const double s = line::frame_silence_s(line);
      const double read_s = line::frame_time_s(line, line::request_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, 24)) + s +
                            line::frame_time_s(line, line::reply_bytes(MODBUS_FC_READ_HOLDING_REGISTERS, 24));
      const double write_s = line::frame_time_s(line, line::request_bytes(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 123)) +
                             s + line::frame_time_s(line, line::reply_bytes(MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 123));
      const int timeout_ms = line::default_reply_timeout_ms(line, kAdw300);
      EXPECT_GT(timeout_ms, (std::max(read_s, write_s) + 0.080) * 1e3);
      EXPECT_GE(timeout_ms, line::min_reply_timeout_ms(line, kAdw300));
      EXPECT_GT(line::quiet_after_failure_ms(line, kAdw300), (line::longest_reply_s(line, kAdw300) + s) * 1e3);
    }
  }
}

}  // namespace
