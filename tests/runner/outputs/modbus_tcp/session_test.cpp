// The protocol of one connection without a socket: what each request is
// answered, frames however they are split, headers that end the connection,
// and the order of replies around a forwarded write.
#include <gtest/gtest.h>

#include "runner/outputs/modbus_tcp/session.h"
#include "test_registers.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::ServerCounters;
using runner::modbus_tcp::Session;
using Bytes = std::vector<uint8_t>;

Bytes frame(uint16_t transaction, uint8_t unit, const Bytes& pdu) {
  const auto length = static_cast<uint16_t>(pdu.size() + 1);
  Bytes out = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 0,   0,
               static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length),      unit};
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

Bytes hi_lo(uint16_t value) {
  return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes read_pdu(uint8_t function, uint16_t address, uint16_t count) {
  Bytes pdu = {function};
  for (uint16_t v : {address, count}) {
    const Bytes b = hi_lo(v);
    pdu.insert(pdu.end(), b.begin(), b.end());
  }
  return pdu;
}

Bytes words_pdu(uint8_t function, const std::vector<uint16_t>& words) {
  Bytes pdu = {function, static_cast<uint8_t>(2 * words.size())};
  for (uint16_t w : words) {
    const Bytes b = hi_lo(w);
    pdu.insert(pdu.end(), b.begin(), b.end());
  }
  return pdu;
}

Bytes exception_pdu(uint8_t function, uint8_t code) {
  return {static_cast<uint8_t>(function | 0x80), code};
}

class SessionTest : public ::testing::Test {
 protected:
  Session session(bool forward_writes) {
    return Session(*board_, forward_writes, std::chrono::seconds(10), &counters_);
  }

  // Feeds the bytes and answers them; the output taken.
  static Bytes exchange(Session& s, const Bytes& in) {
    s.receive(in.data(), in.size());
    s.process(MonoClock::now());
    Bytes out = s.output();
    s.consume_output(out.size());
    return out;
  }

  std::unique_ptr<runner::modbus_tcp::RegisterBoard> board_ = usual_board();
  ServerCounters counters_;
};

TEST_F(SessionTest, AnswersEachRequest) {
  struct Case {
    const char* what;
    bool forward_writes;
    uint8_t unit;
    Bytes request;
    Bytes reply;  // empty: a write handed over
  };
  const Bytes single_write = {6, 0, 14, 0, 2};
  const Bytes double_write = {16, 0, 14, 0, 2, 4, 0, 2, 0, 0};
  const Case cases[] = {
      {"holding registers", false, kFreshUnit, read_pdu(3, 14, 3), words_pdu(3, words_of(kFreshTag, 14, 3))},
      {"input registers, the same words", false, kFreshUnit, read_pdu(4, 14, 3),
       words_pdu(4, words_of(kFreshTag, 14, 3))},
      {"the last register", false, kFreshUnit, read_pdu(3, 99, 1), words_pdu(3, words_of(kFreshTag, 99, 1))},
      {"80 registers across blocks", false, kFreshUnit, read_pdu(3, 20, 80), words_pdu(3, words_of(kFreshTag, 20, 80))},
      {"count 0", false, kFreshUnit, read_pdu(3, 14, 0), exception_pdu(3, 3)},
      {"count 126", false, kFreshUnit, read_pdu(3, 14, 126), exception_pdu(3, 3)},
      {"count 125, past the map", false, kFreshUnit, read_pdu(3, 14, 125), exception_pdu(3, 2)},
      {"a read PDU too short", false, kFreshUnit, {3, 0, 14, 0}, exception_pdu(3, 3)},
      {"a read PDU too long", false, kFreshUnit, {3, 0, 14, 0, 1, 0}, exception_pdu(3, 3)},
      {"just a function code", false, kFreshUnit, {4}, exception_pdu(4, 3)},
      {"register 13, before the map", false, kFreshUnit, read_pdu(3, 13, 2), exception_pdu(3, 2)},
      {"registers 17-19, between blocks", false, kFreshUnit, read_pdu(4, 17, 3), exception_pdu(4, 2)},
      {"register 100, after the map", false, kFreshUnit, read_pdu(3, 100, 1), exception_pdu(3, 2)},
      {"register 65535", false, kFreshUnit, read_pdu(3, 0xFFFF, 1), exception_pdu(3, 2)},
      {"unknown unit before a bad count", false, kNoSuchUnit, read_pdu(3, 14, 0), exception_pdu(3, 0x0B)},
      {"bad address before staleness", false, kStaleUnit, read_pdu(3, 17, 1), exception_pdu(3, 2)},
      {"a stale meter", false, kStaleUnit, read_pdu(3, 14, 2), exception_pdu(3, 0x0B)},
      {"a meter without a round", false, kNeverUnit, read_pdu(3, 14, 2), exception_pdu(3, 0x0B)},
      {"unit 0 with several meters", false, 0, read_pdu(3, 14, 2), exception_pdu(3, 0x0B)},
      {"unit 255 with several meters", false, 255, read_pdu(3, 14, 2), exception_pdu(3, 0x0B)},
      {"coils", false, kFreshUnit, read_pdu(1, 0, 8), exception_pdu(1, 1)},
      {"read/write registers (23)", false, kFreshUnit, read_pdu(23, 14, 1), exception_pdu(23, 1)},
      {"a function code with the exception bit", false, kFreshUnit, {0x83, 0, 14, 0, 1}, exception_pdu(0x83, 1)},
      {"write one, read-only", false, kFreshUnit, single_write, exception_pdu(6, 1)},
      {"write several, read-only", false, kFreshUnit, double_write, exception_pdu(16, 1)},
      {"write to an unknown unit, read-only", false, kNoSuchUnit, single_write, exception_pdu(6, 1)},
      {"write one, forwarded", true, kFreshUnit, single_write, {}},
      {"write several, forwarded", true, kFreshUnit, double_write, {}},
      {"write to a stale meter, forwarded", true, kStaleUnit, single_write, {}},
      {"write to an unknown unit", true, kNoSuchUnit, single_write, exception_pdu(6, 0x0B)},
      {"write one, PDU too long", true, kFreshUnit, {6, 0, 14, 0, 2, 0}, exception_pdu(6, 3)},
      {"write several, byte count not 2 x count",
       true,
       kFreshUnit,
       {16, 0, 14, 0, 2, 3, 0, 2, 0, 0},
       exception_pdu(16, 3)},
      {"write several, fewer values than counted", true, kFreshUnit, {16, 0, 14, 0, 2, 4, 0, 2}, exception_pdu(16, 3)},
      {"write several, count 0", true, kFreshUnit, {16, 0, 14, 0, 0, 0}, exception_pdu(16, 3)},
      {"write 123 registers, the most",
       true,
       kFreshUnit,
       [] {
         Bytes pdu = {16, 0, 14, 0, 123, 246};
         pdu.resize(pdu.size() + 246);
         return pdu;
       }(),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s = session(c.forward_writes);
    const Bytes out = exchange(s, frame(0x1234, c.unit, c.request));
    if (c.reply.empty()) {
      EXPECT_TRUE(s.write_pending());
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_FALSE(s.write_pending());
      EXPECT_EQ(out, frame(0x1234, c.unit, c.reply));
    }
  }
}

TEST_F(SessionTest, UnitZeroAnd255NameTheOnlyMeter) {
  runner::modbus_tcp::RegisterBoard board({42});
  board.publish(42, round_of(0x17));
  for (uint8_t unit : {0, 42, 255}) {
    Session s(board, true, std::chrono::seconds(10), &counters_);
    EXPECT_EQ(exchange(s, frame(7, unit, read_pdu(3, 54, 4))), frame(7, unit, words_pdu(3, words_of(0x17, 54, 4))));
    exchange(s, frame(8, unit, {6, 0, 14, 0, 2}));
    ASSERT_TRUE(s.write_pending());
    EXPECT_EQ(s.pending_write().unit, 42);  // the meter's own id goes to the gateway
  }
}

TEST_F(SessionTest, FramesSplitAnywhereGiveTheSameReplies) {
  constexpr std::size_t kRequestBytes = 12;
  Bytes stream;
  for (uint16_t t = 0; t < 3; ++t) {
    const Bytes f = frame(t, kFreshUnit, read_pdu(3, static_cast<uint16_t>(20 + 10 * t), 10));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Session whole = session(false);
  const Bytes expected = exchange(whole, stream);
  ASSERT_EQ(expected.size(), 3 * (9 + 20u));

  for (std::size_t chunk = 1; chunk < stream.size(); ++chunk) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    Session s = session(false);
    Bytes out;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t end = std::min(stream.size(), at + chunk);
      const Bytes got = exchange(s, Bytes(stream.data() + at, stream.data() + end));
      out.insert(out.end(), got.begin(), got.end());
      EXPECT_EQ(s.partial_request(), end % kRequestBytes != 0);
    }
    EXPECT_EQ(out, expected);
  }
}

TEST_F(SessionTest, AnInvalidHeaderEndsTheConnection) {
  const Bytes headers[] = {
      {0, 1, 0, 1, 0, 6, 1},        // protocol id 1
      {0, 1, 0, 0, 0, 0, 1},        // length 0
      {0, 1, 0, 0, 0, 1, 1},        // length 1: no function code
      {0, 1, 0, 0, 0, 255, 1},      // length 255: more than a PDU
      {0, 1, 0, 0, 0xFF, 0xFF, 1},  // length 65535
  };
  for (const Bytes& header : headers) {
    Session s = session(false);
    // A good request before it is still answered.
    Bytes in = frame(1, kFreshUnit, read_pdu(3, 14, 1));
    in.insert(in.end(), header.begin(), header.end());
    s.receive(in.data(), in.size());
    EXPECT_EQ(s.process(MonoClock::now()), Session::Status::kMalformed);
    EXPECT_EQ(s.output(), frame(1, kFreshUnit, words_pdu(3, words_of(kFreshTag, 14, 1))));
    EXPECT_FALSE(s.wants_input());
  }
}

TEST_F(SessionTest, RequestsAfterAForwardedWriteWaitForItsReply) {
  Session s = session(true);
  Bytes in = frame(1, kFreshUnit, {16, 0, 14, 0, 2, 4, 0, 3, 0, 1});
  const Bytes read = frame(2, kFreshUnit, read_pdu(3, 16, 1));
  in.insert(in.end(), read.begin(), read.end());
  s.receive(in.data(), in.size());

  EXPECT_EQ(s.process(MonoClock::now()), Session::Status::kWritePending);
  EXPECT_EQ(s.pending_write().values, (std::vector<uint16_t>{3, 1}));
  EXPECT_FALSE(s.wants_input());
  EXPECT_EQ(s.process(MonoClock::now()), Session::Status::kWritePending);
  EXPECT_TRUE(s.output().empty());

  s.complete_write({runner::modbus_tcp::WriteOutcome::kEchoed, 0});
  EXPECT_EQ(s.process(MonoClock::now()), Session::Status::kReady);
  Bytes expected = frame(1, kFreshUnit, {16, 0, 14, 0, 2});
  const Bytes read_reply = frame(2, kFreshUnit, words_pdu(3, words_of(kFreshTag, 16, 1)));
  expected.insert(expected.end(), read_reply.begin(), read_reply.end());
  EXPECT_EQ(s.output(), expected);
}

TEST_F(SessionTest, RepliesNotTakenStopTheAnswering) {
  Session s = session(false);
  Bytes in;
  for (int i = 0; i < 100; ++i) {
    const Bytes f = frame(static_cast<uint16_t>(i), kFreshUnit, read_pdu(3, 20, 80));
    in.insert(in.end(), f.begin(), f.end());
  }
  s.receive(in.data(), in.size());
  s.process(MonoClock::now());
  const std::size_t reply_bytes = 9 + 160;
  EXPECT_EQ(s.requests() * reply_bytes, s.output().size());
  EXPECT_LT(s.requests(), 100u);
  EXPECT_FALSE(s.wants_input());

  // Taken, they make room for the rest.
  uint64_t answered = 0;
  while (s.requests() < 100) {
    answered += s.output().size() / reply_bytes;
    s.consume_output(s.output().size());
    EXPECT_TRUE(s.wants_input());
    s.process(MonoClock::now());
  }
  EXPECT_EQ(answered + s.output().size() / reply_bytes, 100u);
}

TEST_F(SessionTest, CountsRequestsAndExceptionsByCode) {
  Session s = session(false);
  exchange(s, frame(1, kFreshUnit, read_pdu(3, 14, 2)));
  exchange(s, frame(2, kFreshUnit, read_pdu(3, 17, 1)));
  exchange(s, frame(3, kStaleUnit, read_pdu(3, 14, 1)));
  exchange(s, frame(4, kNoSuchUnit, read_pdu(3, 14, 1)));
  EXPECT_EQ(counters_.requests, 4u);
  EXPECT_EQ(counters_.exceptions[2], 1u);
  EXPECT_EQ(counters_.exceptions[0x0B], 2u);
}

}  // namespace
}  // namespace modbus_tcp_test
