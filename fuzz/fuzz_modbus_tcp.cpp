// Any bytes on a Modbus TCP connection, in any pieces, with forwarded writes
// ending in any outcome. Whatever comes in, every reply is a well-formed
// frame answering the request taken at its place, with its transaction id,
// unit id and function code; a read answered with words carries exactly the
// words served at the registers asked for; the replies waiting never grow
// past one frame beyond the high-water mark; after an invalid header nothing
// more is answered. A plain parser here reads the same bytes to know what
// was asked.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_device.h"
#include "fuzz/fuzz_input.h"
#include "runner/outputs/modbus_tcp/register_board.h"
#include "runner/outputs/modbus_tcp/session.h"

namespace {

using namespace runner::modbus_tcp;

struct Asked {
  uint16_t transaction;
  uint8_t unit;
  std::vector<uint8_t> pdu;
};

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint16_t served_word(std::size_t address) {
  return static_cast<uint16_t>(address * 0x0101u ^ 0xA55Au);
}

std::shared_ptr<const UnitRegisters> round_at(MonoClock::time_point completed) {
  auto registers = std::make_shared<UnitRegisters>();
  for (std::size_t a = 0; a < registers->words.size(); ++a) registers->words[a] = served_word(a);
  registers->completed_at = completed;
  registers->period = std::chrono::hours(1);
  return registers;
}

// The requests in `stream` up to its first invalid header or partial frame.
std::vector<Asked> requests_in(const std::vector<uint8_t>& stream, bool* invalid) {
  std::vector<Asked> asked;
  std::size_t at = 0;
  *invalid = false;
  while (stream.size() - at >= 7) {
    const uint8_t* f = stream.data() + at;
    const uint16_t length = be16(f + 4);
    if (be16(f + 2) != 0 || length < 2 || length > 254) {
      *invalid = true;
      break;
    }
    if (stream.size() - at < 6u + length) break;
    asked.push_back({be16(f), f[6], std::vector<uint8_t>(f + 7, f + 6 + length)});
    at += 6u + length;
  }
  return asked;
}

// Checks the replies in `out` against the requests, from `next` on.
void check_replies(const std::vector<uint8_t>& out, const std::vector<Asked>& asked, std::size_t* next) {
  std::size_t at = 0;
  while (at < out.size()) {
    FUZZ_CHECK(out.size() - at >= 9);
    const uint8_t* f = out.data() + at;
    const uint16_t length = be16(f + 4);
    FUZZ_CHECK(be16(f + 2) == 0 && length >= 3 && length <= 254 && out.size() - at >= 6u + length);
    FUZZ_CHECK(*next < asked.size());
    const Asked& request = asked[*next];
    FUZZ_CHECK(be16(f) == request.transaction && f[6] == request.unit);
    const uint8_t function = f[7];
    FUZZ_CHECK((function & 0x7F) == (request.pdu[0] & 0x7F));
    if (function & 0x80) {
      FUZZ_CHECK(length == 3 && f[8] >= 1 && f[8] <= 0x0B);
    } else if (function == 3 || function == 4) {
      const uint16_t first = be16(request.pdu.data() + 1);
      const uint16_t count = be16(request.pdu.data() + 3);
      FUZZ_CHECK(request.pdu.size() == 5 && f[8] == 2 * count && length == 3u + 2 * count);
      for (uint16_t i = 0; i < count; ++i) {
        FUZZ_CHECK(first + i < static_cast<int>(kRegisterSpan) && kServedRegisters[first + i]);
        FUZZ_CHECK(be16(f + 9 + 2 * i) == served_word(first + i));
      }
    } else {
      // A write's echo: its register, and its value or count.
      FUZZ_CHECK((function == 6 || function == 16) && length == 6);
      FUZZ_CHECK(std::equal(f + 8, f + 12, request.pdu.begin() + 1));
    }
    at += 6u + length;
    ++*next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const uint8_t setup = input.u8();
  const bool forward_writes = setup & 1;
  const bool one_meter = setup & 2;
  const MonoClock::time_point now = MonoClock::now();

  RegisterBoard board(one_meter ? std::vector<uint8_t>{1} : std::vector<uint8_t>{1, 2, 3});
  board.publish(1, round_at(now));
  if (!one_meter) board.publish(2, round_at(now - std::chrono::hours(4)));  // stale

  ServerCounters counters;
  Session session(board, forward_writes, std::chrono::seconds(10), &counters);
  std::vector<uint8_t> stream;   // every byte the session received
  std::vector<uint8_t> replies;  // every byte it sent
  bool malformed = false;

  // Pieces: a length byte, then that many bytes; between pieces the outcome
  // of a pending write and how much output the client takes.
  while (!input.empty() && !malformed) {
    const std::vector<unsigned char> piece = input.bytes(input.u8() % 64 + 1);
    if (session.wants_input()) {
      session.receive(piece.data(), piece.size());
      stream.insert(stream.end(), piece.begin(), piece.end());
    }
    malformed = session.process(now) == Session::Status::kMalformed;
    while (session.write_pending() && !malformed) {
      FUZZ_CHECK(forward_writes);
      const WriteRequest& write = session.pending_write();
      FUZZ_CHECK(write.values.size() >= 1 && write.values.size() <= 123);
      FUZZ_CHECK(write.function == 6 ? write.values.size() == 1 : write.function == 16);
      const uint8_t outcome = input.u8();
      session.complete_write({static_cast<WriteOutcome::Kind>(outcome % 4), input.u8()});
      malformed = session.process(now) == Session::Status::kMalformed;
    }
    FUZZ_CHECK(session.output().size() < Session::kOutputHighWater + kMaxFrameBytes);
    const std::size_t taken = session.output().size() * (input.u8() % 5) / 4;
    replies.insert(replies.end(), session.output().begin(), session.output().begin() + static_cast<long>(taken));
    session.consume_output(taken);
  }
  replies.insert(replies.end(), session.output().begin(), session.output().end());

  bool invalid = false;
  const std::vector<Asked> asked = requests_in(stream, &invalid);
  std::size_t next = 0;
  check_replies(replies, asked, &next);
  // One reply per request taken; after an invalid header, every request
  // before it was taken.
  FUZZ_CHECK(next == session.requests() && next <= asked.size());
  if (malformed) FUZZ_CHECK(invalid && next == asked.size());
  return 0;
}
