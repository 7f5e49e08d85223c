/*
 * Received bytes stay in input_, with input_start_ marking how far they have been answered, so
 * taking a frame only moves that offset; the buffer is compacted in receive() or cleared once
 * every byte is taken. process() answers whole frames into output_ until a write is to be
 * forwarded or the output reaches the high water mark. A forwarded write stops the stream until
 * complete_write() appends its reply under the request's saved header.
 */
#include "runner/outputs/modbus_tcp/session.h"

#include "runner/outputs/modbus_tcp/requests.h"

namespace runner::modbus_tcp {

Session::Session(const RegisterSource& source, bool forward_writes, MonoClock::duration write_deadline,
                 ServerCounters* counters)
    : source_(source), forward_writes_(forward_writes), write_deadline_(write_deadline), counters_(counters) {}

void Session::receive(const uint8_t* data, std::size_t size) {
  // Taken bytes go before new ones come in, so the buffer holds at most what
  // is not answered yet and one read.
  if (input_start_ > 0) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_start_));
    input_start_ = 0;
  }
  input_.insert(input_.end(), data, data + size);
}

Session::Status Session::process(MonoClock::time_point now) {
  // Once malformed, always malformed: later bytes are never parsed.
  if (malformed_) return Status::kMalformed;
  if (write_pending_) return Status::kWritePending;
  while (!write_pending_ && output_.size() < kOutputHighWater) {
    const std::size_t available = input_.size() - input_start_;
    if (available < kMbapHeaderBytes) break;
    const uint8_t* frame = input_.data() + input_start_;
    const MbapHeader header = read_mbap_header(frame);
    if (!header.valid()) {
      malformed_ = true;
      return Status::kMalformed;
    }
    // A valid header with the rest of the frame not yet in waits for more bytes.
    if (available < header.frame_bytes()) break;
    input_start_ += header.frame_bytes();
    ++requests_;
    ++counters_->requests;

    reply_.clear();
    // The header's length counts the unit id, so the PDU is one byte shorter; a valid header keeps
    // it at least 1.
    const std::size_t pdu_bytes = header.length - 1u;
    if (answer_request(source_, forward_writes_, header.unit, frame + kMbapHeaderBytes, pdu_bytes, now, &reply_,
                       &write_) == Disposition::kForward) {
      write_.deadline = now + write_deadline_;
      // Kept so the write's reply carries its request's header.
      write_header_ = header;
      write_pending_ = true;
      ++counters_->writes_forwarded;
      return Status::kWritePending;
    }
    emit_reply(header);
  }
  if (input_start_ == input_.size()) {
    input_.clear();
    input_start_ = 0;
  }
  return Status::kReady;
}

void Session::complete_write(const WriteOutcome& outcome) {
  // A second or late outcome, with no write pending, is ignored.
  if (!write_pending_) return;
  write_pending_ = false;
  reply_.clear();
  answer_write(write_, outcome, &reply_);
  emit_reply(write_header_);
}

bool Session::partial_request() const {
  const std::size_t available = input_.size() - input_start_;
  if (available == 0) return false;
  if (available < kMbapHeaderBytes) return true;
  return available < read_mbap_header(input_.data() + input_start_).frame_bytes();
}

void Session::consume_output(std::size_t bytes) {
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(bytes));
}

void Session::emit_reply(const MbapHeader& request) {
  // Exception codes outside the counters' array are still replied but not counted.
  if (const auto code = exception_of(reply_); code && *code < kExceptionCodes) ++counters_->exceptions[*code];
  append_frame(request, reply_, &output_);
}

}  // namespace runner::modbus_tcp
