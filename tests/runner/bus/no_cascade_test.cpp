// After a failed exchange nothing still on its way is taken for the next
// request's reply, even when the next request is the same block of the same
// meter, so that only the timing tells the two replies apart. The meter is
// played by the test on a pseudo-terminal: it answers the first request as
// the case says and the second at once, each with words of its own.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "line/rtu_crc.h"
#include "runner/bus/rtu_line.h"
#include "sim/pty.h"

namespace {

using Clock = line::LineClock;
using std::chrono::milliseconds;

constexpr int kSlave = 2;
constexpr int kForeignSlave = 9;
constexpr uint16_t kFirstWords = 0xA000;   // the reply to the first request
constexpr uint16_t kSecondWords = 0xB000;  // the reply to the second
constexpr std::size_t kRequestBytes = 8;
// How long the meter waits for a request before the test counts it lost.
constexpr int kGuardMs = 10000;

ModbusRequest block_read() {
  ModbusRequest request;
  request.function = ModbusRequest::kReadHolding;
  request.start = 30;
  request.count = 24;
  return request;
}

std::vector<uint8_t> reply_frame(int slave, uint16_t first_word, int count) {
  std::vector<uint8_t> frame{static_cast<uint8_t>(slave), MODBUS_FC_READ_HOLDING_REGISTERS,
                             static_cast<uint8_t>(2 * count)};
  for (int i = 0; i < count; ++i) {
    const auto word = static_cast<uint16_t>(first_word + i);
    frame.push_back(static_cast<uint8_t>(word >> 8));
    frame.push_back(static_cast<uint8_t>(word & 0xFF));
  }
  line::append_crc(frame);
  return frame;
}

std::vector<uint16_t> words_from(uint16_t first_word, int count) {
  std::vector<uint16_t> words;
  for (int i = 0; i < count; ++i) words.push_back(static_cast<uint16_t>(first_word + i));
  return words;
}

// A frame the meter sends, this long after the request came.
struct Send {
  Clock::duration after;
  std::vector<uint8_t> frame;
};

// Reads one request at a time from the multiplexer side and sends what the
// script holds for it; done once the script is.
class PlayedMeter {
 public:
  explicit PlayedMeter(std::vector<std::vector<Send>> script)
      : script_(std::move(script)), thread_([this] { play(); }) {}
  ~PlayedMeter() { thread_.join(); }
  const std::string& path() const { return pty_.pts_path(); }
  bool every_request_came() const { return requests_ == script_.size(); }

 private:
  bool read_request() {
    std::size_t got = 0;
    uint8_t bytes[kRequestBytes];
    while (got < kRequestBytes) {
      pollfd ptm{pty_.ptm(), POLLIN, 0};
      if (::poll(&ptm, 1, kGuardMs) <= 0) return false;
      const ssize_t n = ::read(pty_.ptm(), bytes + got, kRequestBytes - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  void play() {
    for (const std::vector<Send>& answer : script_) {
      if (!read_request()) return;
      ++requests_;
      const Clock::time_point came = Clock::now();
      for (const Send& send : answer) {
        std::this_thread::sleep_until(came + send.after);
        ASSERT_EQ(::write(pty_.ptm(), send.frame.data(), send.frame.size()), static_cast<ssize_t>(send.frame.size()));
      }
    }
  }

  sim::PtyPair pty_;
  std::vector<std::vector<Send>> script_;
  std::atomic<std::size_t> requests_{0};  // read by the test while the meter plays
  std::thread thread_;
};

struct CascadeCase {
  const char* what;
  int baud;
  bool foreign_first;  // a frame from another slave at once, then the meter's own
  runner::LineError first_error;
};


TEST(NoCascade, TheNextRequestGetsItsOwnReplyNotOneStillOnItsWay) {
  const CascadeCase cases[] = {
      // The reply comes once its request has been given up on, a third of
      // the quiet time that follows (175 ms) after the timeout.
      {"late reply at 1200 baud", 1200, false, runner::LineError::kNoReply},
      // Another slave's frame ends the exchange at once; the meter's own
      // reply follows it.
      {"foreign frame first at 1200 baud", 1200, true, runner::LineError::kWrongSlave},
      {"foreign frame first at 2400 baud", 2400, true, runner::LineError::kWrongSlave},
  };
  const ModbusRequest request = block_read();
  for (const CascadeCase& c : cases) {
    SCOPED_TRACE(c.what);
    runner::LineSettings settings;
    settings.baud = c.baud;
    settings.settle_ms = 0;
    // The timeout and the quiet time that follows a failure of this request.
    const line::SerialLine serial{c.baud, line::Parity::kNone, 1};
    const milliseconds timeout(line::default_reply_timeout_ms(serial, runner::limits_of(request)));
    const milliseconds quiet(line::quiet_after_failure_ms(serial, runner::limits_of(request)));
    const milliseconds past_timeout = quiet / 3;

    std::vector<Send> first;
    const std::vector<uint8_t> own = reply_frame(kSlave, kFirstWords, request.count);
    if (c.foreign_first) {
      first.push_back({milliseconds(0), reply_frame(kForeignSlave, kFirstWords, request.count)});
      first.push_back({milliseconds(0), own});
    } else {
      first.push_back({timeout + past_timeout, own});
    }
    PlayedMeter meter({first, {{milliseconds(0), reply_frame(kSlave, kSecondWords, request.count)}}});
    settings.port = meter.path();
    runner::RtuLine line(settings);
    ASSERT_EQ(line.reply_timeout_ms(request), timeout.count());

    const Clock::time_point asked = Clock::now();
    const runner::LineReply failed = line.execute(kSlave, request);
    const Clock::duration took = Clock::now() - asked;
    EXPECT_EQ(failed.error, c.first_error) << failed.detail;
    // The line was handed on no sooner than the request's timeout had run
    // out (the meter's own reply may come until then) and, after a late
    // reply, the quiet time after its last byte.
    EXPECT_GE(took, c.foreign_first ? Clock::duration(timeout) : Clock::duration(timeout + past_timeout + quiet));
    const runner::LineReply next = line.execute(kSlave, request);
    ASSERT_TRUE(next.ok()) << error_words(next.error) << ": " << next.detail;
    EXPECT_EQ(next.words, words_from(kSecondWords, request.count));
    EXPECT_TRUE(meter.every_request_came());
  }
}

}  // namespace
