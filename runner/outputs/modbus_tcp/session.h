// One client connection's protocol, without the socket: bytes in, MBAP
// frames assembled, requests answered in order, replies out. The server feeds
// it what it reads and sends what it produces; the fuzz target feeds it any
// bytes.
//
// A frame whose MBAP header is invalid (protocol id not 0, length outside
// 2-254) makes the stream unreadable from there on: the session reports it
// malformed and the connection is dropped. Anything wrong inside a valid
// frame is answered with an exception (requests.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runner/outputs/modbus_tcp/counters.h"
#include "runner/outputs/modbus_tcp/mbap.h"
#include "runner/outputs/modbus_tcp/register_source.h"
#include "runner/outputs/modbus_tcp/write_forwarder.h"

namespace runner::modbus_tcp {

class Session {
 public:
  enum class Status {
    kReady,         // answered what it could; more bytes or room for output needed
    kWritePending,  // a write to forward: pending_write(), then complete_write()
    kMalformed,     // not Modbus TCP: drop the connection
  };

  // Replies waiting to be sent up to this size stop the answering of further
  // requests (and the reading of them) until the client takes them.
  static constexpr std::size_t kOutputHighWater = 4 * kMaxFrameBytes;

  // forward_writes: writes become pending writes, each with a deadline
  // write_deadline after it was received; otherwise they are refused (01).
  Session(const RegisterSource& source, bool forward_writes, MonoClock::duration write_deadline,
          ServerCounters* counters);

  void receive(const uint8_t* data, std::size_t size);
  // Answers the whole requests received so far, in order, appending their
  // replies to output(), until a write is to be forwarded, the output reaches
  // kOutputHighWater, or an invalid header.
  Status process(MonoClock::time_point now);

  bool write_pending() const { return write_pending_; }
  const WriteRequest& pending_write() const { return write_; }
  // Appends the pending write's reply; process() then goes on.
  void complete_write(const WriteOutcome& outcome);

  // Whether the server should read more from the client now.
  bool wants_input() const { return !write_pending_ && !malformed_ && output_.size() < kOutputHighWater; }
  // Whether the bytes received end in a request that is not whole yet.
  bool partial_request() const;
  // Whole requests taken so far.
  uint64_t requests() const { return requests_; }

  const std::vector<uint8_t>& output() const { return output_; }
  // The first `bytes` of output() were sent.
  void consume_output(std::size_t bytes);

 private:
  void emit_reply(const MbapHeader& request);

  const RegisterSource& source_;
  const bool forward_writes_;
  const MonoClock::duration write_deadline_;
  ServerCounters* counters_;

  std::vector<uint8_t> input_;
  std::size_t input_start_ = 0;  // bytes of input_ already taken
  std::vector<uint8_t> output_;
  std::vector<uint8_t> reply_;  // one reply PDU, reused

  bool malformed_ = false;
  bool write_pending_ = false;
  MbapHeader write_header_;
  WriteRequest write_;
  uint64_t requests_ = 0;
};

}  // namespace runner::modbus_tcp
