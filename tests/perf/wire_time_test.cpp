#include <gtest/gtest.h>

#include "line/serial_line.h"

namespace {

using line::Parity;
using line::SerialLine;

// The ADW300's polling round: 11 read requests of 8 bytes and their replies
// of 5 bytes plus 83 registers of 2 bytes.
constexpr line::Traffic kAdw300Round{22, 11 * 8 + 11 * 5 + 83 * 2};
static_assert(kAdw300Round.characters == 309);

TEST(WireTime, CharacterFrame) {
  struct Case {
    Parity parity;
    int stop_bits;
    int bits;
  };
  const Case cases[] = {
      {Parity::kNone, 1, 10}, {Parity::kEven, 1, 11}, {Parity::kOdd, 1, 11},
      {Parity::kNone, 2, 11}, {Parity::kEven, 2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parity " << static_cast<char>(c.parity) << ", stop bits " << c.stop_bits);
    EXPECT_EQ(line::bits_per_character({9600, c.parity, c.stop_bits}), c.bits);
  }
}

TEST(WireTime, SilenceScalesUpTo19200BaudThenStaysAt1750us) {
  EXPECT_NEAR(line::frame_silence_s({9600, Parity::kNone, 1}), 3.5 * 10 / 9600.0, 1e-12);
  EXPECT_NEAR(line::frame_silence_s({19200, Parity::kEven, 1}), 3.5 * 11 / 19200.0, 1e-12);
  EXPECT_DOUBLE_EQ(line::frame_silence_s({38400, Parity::kNone, 1}), 1.75e-3);
  EXPECT_DOUBLE_EQ(line::frame_silence_s({115200, Parity::kEven, 1}), 1.75e-3);
}

// Expected times of the ADW300's round worked by hand to 1 us: characters x
// bits / baud + 22 silences.
TEST(WireTime, RoundTimeTable) {
  struct Case {
    SerialLine line;
    double expected_ms;
  };
  const Case cases[] = {
      // (309 + 22 x 3.5) x 10 / 9600 = 386 x 10 / 9600
      {{9600, Parity::kNone, 1}, 402.083},
      // 309 x 10 / 115200 + 22 x 1.75 ms = 26.823 + 38.5
      {{115200, Parity::kNone, 1}, 65.323},
      // 386 x 11 / 9600
      {{9600, Parity::kEven, 1}, 442.292},
      {{9600, Parity::kNone, 2}, 442.292},
      // 386 x 10 / 19200: the last rate at which the silence still scales
      {{19200, Parity::kNone, 1}, 201.042},
      // 309 x 10 / 38400 + 38.5 = 80.469 + 38.5
      {{38400, Parity::kNone, 1}, 118.969},
      // 386 x 10 / 2400
      {{2400, Parity::kNone, 1}, 1608.333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line.baud << " baud, parity " << static_cast<char>(c.line.parity)
                                    << ", stop bits " << c.line.stop_bits);
    EXPECT_NEAR(line::wire_time_s(c.line, kAdw300Round) * 1e3, c.expected_ms, 0.01);
  }
}

}  // namespace
