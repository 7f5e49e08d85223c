#include "runner/wire_model.h"

#include <gtest/gtest.h>

namespace {

TEST(WireModel, RoundIsElevenRequestsAndRepliesOf309Characters) {
  const RoundTraffic traffic = round_traffic();
  EXPECT_EQ(traffic.frames, 22);
  // 11 requests x 8 bytes + 11 replies x 5 bytes + 83 registers x 2 bytes.
  EXPECT_EQ(traffic.characters, 11 * 8 + 11 * 5 + 83 * 2);
  EXPECT_EQ(traffic.characters, 309);
}

TEST(WireModel, CharacterFrame) {
  struct Case {
    EnumParity parity;
    int stop_bits;
    int bits;
  };
  const Case cases[] = {
      {PARITY_NONE, 1, 10}, {PARITY_EVEN, 1, 11}, {PARITY_ODD, 1, 11}, {PARITY_NONE, 2, 11}, {PARITY_EVEN, 2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parity " << c.parity << ", stop bits " << c.stop_bits);
    EXPECT_EQ(bits_per_character({9600, c.parity, c.stop_bits}), c.bits);
  }
}

TEST(WireModel, SilenceScalesUpTo19200BaudThenStaysAt1750us) {
  EXPECT_NEAR(frame_silence_s({9600, PARITY_NONE, 1}), 3.5 * 10 / 9600.0, 1e-12);
  EXPECT_NEAR(frame_silence_s({19200, PARITY_EVEN, 1}), 3.5 * 11 / 19200.0, 1e-12);
  EXPECT_DOUBLE_EQ(frame_silence_s({38400, PARITY_NONE, 1}), 1.75e-3);
  EXPECT_DOUBLE_EQ(frame_silence_s({115200, PARITY_EVEN, 1}), 1.75e-3);
}

// Expected times worked by hand to 1 us: characters x bits / baud + 22 silences.
TEST(WireModel, RoundTimeTable) {
  struct Case {
    SerialLine line;
    double expected_ms;
  };
  const Case cases[] = {
      // (309 + 22 x 3.5) x 10 / 9600 = 386 x 10 / 9600
      {{9600, PARITY_NONE, 1}, 402.083},
      // 309 x 10 / 115200 + 22 x 1.75 ms = 26.823 + 38.5
      {{115200, PARITY_NONE, 1}, 65.323},
      // 386 x 11 / 9600
      {{9600, PARITY_EVEN, 1}, 442.292},
      {{9600, PARITY_NONE, 2}, 442.292},
      // 386 x 10 / 19200: the last rate at which the silence still scales
      {{19200, PARITY_NONE, 1}, 201.042},
      // 309 x 10 / 38400 + 38.5 = 80.469 + 38.5
      {{38400, PARITY_NONE, 1}, 118.969},
      // 386 x 10 / 2400
      {{2400, PARITY_NONE, 1}, 1608.333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line.baud << " baud, parity " << c.line.parity << ", stop bits "
                                    << c.line.stop_bits);
    EXPECT_NEAR(round_wire_time_s(c.line) * 1e3, c.expected_ms, 0.01);
  }
}

}  // namespace
