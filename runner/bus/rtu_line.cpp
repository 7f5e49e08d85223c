#include "runner/bus/rtu_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "line/rtu_crc.h"
#include "line/rtu_frames.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

constexpr uint8_t kExceptionBit = 0x80;
constexpr int kHighestStandardException = MODBUS_EXCEPTION_GATEWAY_TARGET;
// A line that never falls quiet (another master on it, a cable picking up
// noise) is given up on after this many reads while waiting for quiet; the
// next exchange's own checks still hold.
constexpr int kMaxStrayReads = 50;

void put_word(std::vector<uint8_t>& frame, unsigned value) {
  frame.push_back(static_cast<uint8_t>(value >> 8));
  frame.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint16_t word_at(const uint8_t* frame, int at) {
  return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// The stand-in host's requests carry Modbus's own function codes: they go on
// the wire as they are, and a reply is matched against them.
static_assert(ModbusRequest::kReadHolding == MODBUS_FC_READ_HOLDING_REGISTERS);
static_assert(ModbusRequest::kWriteSingle == MODBUS_FC_WRITE_SINGLE_REGISTER);
static_assert(ModbusRequest::kWriteMultiple == MODBUS_FC_WRITE_MULTIPLE_REGISTERS);

// The request as libmodbus sends it raw: address and PDU; the CRC is added.
std::vector<uint8_t> raw_request(int slave, const ModbusRequest& request) {
  std::vector<uint8_t> raw{static_cast<uint8_t>(slave), static_cast<uint8_t>(request.function)};
  put_word(raw, static_cast<unsigned>(request.start));
  switch (request.function) {
    case ModbusRequest::kReadHolding:
      put_word(raw, static_cast<unsigned>(request.count));
      break;
    case ModbusRequest::kWriteSingle:
      put_word(raw, request.values.empty() ? 0u : request.values[0]);
      break;
    case ModbusRequest::kWriteMultiple:
      put_word(raw, static_cast<unsigned>(request.values.size()));
      raw.push_back(static_cast<uint8_t>(2 * request.values.size()));
      for (uint16_t value : request.values) put_word(raw, value);
      break;
  }
  return raw;
}

// An exception reply: address, function | 0x80, code, CRC.
constexpr int kExceptionBytes = 5;

// How long a frame whose head has been read is meant to be: for the trace
// of a frame that failed its CRC check. 0 when the head tells nothing.
int frame_length(const uint8_t* rsp) {
  if (rsp[0] == 0) return 0;
  if (rsp[1] & kExceptionBit) return kExceptionBytes;
  if (rsp[1] == ModbusRequest::kReadHolding) return static_cast<int>(line::kReadReplyOverheadBytes) + rsp[2];
  if (rsp[1] == ModbusRequest::kWriteSingle || rsp[1] == ModbusRequest::kWriteMultiple)
    return static_cast<int>(line::kWriteEchoBytes);
  return 0;
}

LineReply failed(LineError error, std::string detail) {
  LineReply reply;
  reply.error = error;
  reply.detail = std::move(detail);
  return reply;
}

// After these the rest of a frame, or the request's own reply, may still be
// on its way: nothing came, or what came was broken or another slave's. An
// exception or a wrong echo is a whole frame from the meter asked.
bool may_leave_bytes_in_flight(LineError error) {
  return error == LineError::kNoReply || error == LineError::kBadCrc || error == LineError::kTruncated ||
         error == LineError::kWrongSlave;
}

}  // namespace

line::ExchangeLimits limits_of(const ModbusRequest& request) {
  if (request.function == ModbusRequest::kReadHolding) return {request.count, 0};
  return {0, std::max(1, static_cast<int>(request.values.size()))};
}

RtuLine::RtuLine(const LineSettings& settings, WireTrace* trace, QuietAfterSilence after_silence)
    : lock_(settings.port),
      trace_(trace),
      timeout_ms_(settings.timeout_ms),
      after_silence_(after_silence),
      serial_(line::serial_line(settings)),
      silence_(line::frame_silence(serial_)),
      sent_(line::LineClock::now()),
      last_byte_(sent_) {
  // The silence after each reply is 1.75 ms above 19200 baud: the thread that
  // drives the line must wake on time for it.
  line::keep_timers_exact();
  std::string error;
  ctx_ = line::open_rtu(settings, &error);
  if (!ctx_) throw RunnerError("cannot open port " + settings.port + ": " + error);
  if (settings.rs485) {
    // The kernel's RS-485 mode, then libmodbus's own RTS switching around
    // each request.
    if (modbus_rtu_set_serial_mode(ctx_.get(), MODBUS_RTU_RS485) != 0)
      throw RunnerError("port " + settings.port + " does not support RS-485 mode: " + modbus_strerror(errno));
    if (modbus_rtu_set_rts(ctx_.get(), settings.rs485->rts_up ? MODBUS_RTU_RTS_UP : MODBUS_RTU_RTS_DOWN) != 0)
      throw RunnerError("port " + settings.port + " cannot switch RTS: " + modbus_strerror(errno));
    if (settings.rs485->delay_us > 0 && modbus_rtu_set_rts_delay(ctx_.get(), settings.rs485->delay_us) != 0)
      throw RunnerError("port " + settings.port + " takes no RTS delay: " + modbus_strerror(errno));
  }
  lock_.make_exclusive();
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.settle_ms));
  // What the line carried while it came up is not a reply.
  modbus_flush(ctx_.get());
  last_byte_ = line::LineClock::now();
}

int RtuLine::reply_timeout_ms(const ModbusRequest& request) const {
  return timeout_ms_ ? *timeout_ms_ : line::default_reply_timeout_ms(serial_, limits_of(request));
}

LineReply RtuLine::execute(int slave, const ModbusRequest& request) {
  // Whatever arrived since the last exchange is stale: it must not pass for
  // this request's reply.
  modbus_flush(ctx_.get());
  LineReply reply;
  bool sent = false;
  // Cleared first: libmodbus reports a frame cut short by the byte timeout as
  // ETIMEDOUT, the same as silence; a byte in the buffer tells them apart
  // (a reply starts with its slave id, never 0).
  uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH] = {};
  if (send(slave, request, &reply)) {
    sent = true;
    const int length = receive(rsp, &reply);
    if (length >= 0) reply = check_reply(slave, request, rsp, length);
  }
  line::add_exchange(traffic_, request.function, request.count);

  const bool silent = reply.error == LineError::kNoReply;
  if (sent && may_leave_bytes_in_flight(reply.error) &&
      !(silent && after_silence_ == QuietAfterSilence::kSkip)) {
    // A late reply, the rest of a broken frame, or (after a foreign frame)
    // the meter's own reply may still come: the next request waits until
    // this one's timeout has run out and the line has been quiet for as
    // long as the rest of such a reply could take.
    wait_for_quiet(sent_ + std::chrono::milliseconds(reply_timeout_ms(request)),
                   std::chrono::milliseconds(line::quiet_after_failure_ms(serial_, limits_of(request))));
  } else {
    // libmodbus writes a request the moment it is asked to: it keeps no
    // silence between frames. Modbus RTU ends every frame with 3.5
    // characters of silence (1.75 ms above 19200 baud), so the next request
    // waits here.
    line::wait_until(last_byte_ + silence_);
  }
  return reply;
}

bool RtuLine::send(int slave, const ModbusRequest& request, LineReply* failure) {
  modbus_t* ctx = ctx_.get();
  const std::vector<uint8_t> raw = raw_request(slave, request);
  modbus_set_slave(ctx, slave);
  line::set_reply_timeout(ctx, reply_timeout_ms(request));
  if (modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())) == -1) {
    const int errnum = errno;
    *failure = failed(classify(errnum, false), std::string("cannot send: ") + modbus_strerror(errnum));
    return false;
  }
  sent_ = line::LineClock::now();
  if (trace_) {
    std::vector<uint8_t> frame(raw.begin(), raw.end());
    line::append_crc(frame);
    trace_->sent(frame.data(), frame.size());
  }
  return true;
}

int RtuLine::receive(uint8_t* rsp, LineReply* failure) {
  const int length = modbus_receive_confirmation(ctx_.get(), rsp);
  last_byte_ = line::LineClock::now();
  if (length != -1) return length;
  const int errnum = errno;
  const bool bytes_arrived = rsp[0] != 0;
  const LineError error = classify(errnum, bytes_arrived);
  const std::string detail = bytes_arrived && errnum == ETIMEDOUT ? "frame cut short" : modbus_strerror(errnum);
  if (trace_ && !bytes_arrived) trace_->silence(std::string("(") + error_words(error) + ")");
  if (trace_ && bytes_arrived) trace_->received(rsp, static_cast<std::size_t>(frame_length(rsp)), "(" + detail + ")");
  *failure = failed(error, detail);
  return -1;
}

LineReply RtuLine::check_reply(int slave, const ModbusRequest& request, const uint8_t* rsp, int length) {
  // libmodbus drops a frame from another slave id before checking it further
  // and returns 0 for it.
  if (length == 0 || rsp[0] != slave) {
    const std::string detail = "reply from slave " + std::to_string(rsp[0]);
    if (trace_) trace_->received(rsp, static_cast<std::size_t>(frame_length(rsp)), "(" + detail + ")");
    return failed(LineError::kWrongSlave, detail);
  }
  if (trace_) trace_->received(rsp, static_cast<std::size_t>(length), "");

  const int function = rsp[1];
  if (function == (request.function | kExceptionBit)) {
    const int code = rsp[2];
    const int errnum = code >= 1 && code <= kHighestStandardException ? MODBUS_ENOBASE + code : EMBUNKEXC;
    LineReply reply = failed(LineError::kException, "exception " + std::to_string(code) + ": " + modbus_strerror(errnum));
    reply.exception = code;
    return reply;
  }
  if (function != request.function)
    return failed(classify(EMBBADDATA, true), "reply to function " + std::to_string(function));
  LineReply reply = request.function == ModbusRequest::kReadHolding ? read_words(request, rsp, length)
                                                                     : check_echo(request, rsp, length);
  if (reply.ok()) reply.reply_s = std::chrono::duration<double>(last_byte_ - sent_).count();
  return reply;
}

LineReply RtuLine::read_words(const ModbusRequest& request, const uint8_t* rsp, int length) {
  const int bytes = rsp[2];
  if (bytes != 2 * request.count || length != static_cast<int>(line::reply_bytes(request.function, request.count)))
    return failed(classify(EMBBADDATA, true),
                  std::to_string(bytes / 2) + " registers instead of " + std::to_string(request.count));
  LineReply reply;
  for (int i = 0; i < request.count; ++i) reply.words.push_back(word_at(rsp, 3 + 2 * i));
  return reply;
}

LineReply RtuLine::check_echo(const ModbusRequest& request, const uint8_t* rsp, int length) {
  if (length != static_cast<int>(line::kWriteEchoBytes)) return failed(classify(EMBBADDATA, true), "echo of wrong length");
  const int echoed_register = word_at(rsp, 2);
  if (echoed_register != request.start)
    return failed(LineError::kEchoMismatch,
                  "the echo names register " + std::to_string(echoed_register) + ", not " + std::to_string(request.start));
  const int echoed_count = word_at(rsp, 4);
  const int written = static_cast<int>(request.values.size());
  if (request.function == ModbusRequest::kWriteMultiple && echoed_count != written)
    return failed(LineError::kEchoMismatch,
                  "the echo gives " + std::to_string(echoed_count) + " registers, not " + std::to_string(written));
  LineReply reply;
  reply.words.push_back(static_cast<uint16_t>(echoed_count));
  return reply;
}

void RtuLine::wait_for_quiet(line::LineClock::time_point not_before, line::LineClock::duration quiet) {
  const int fd = modbus_get_socket(ctx_.get());
  // After silence the line has been quiet since the timeout ran out.
  last_byte_ = std::max(last_byte_, line::LineClock::now());
  uint8_t stray[MODBUS_RTU_MAX_ADU_LENGTH];
  for (int reads = 0; reads < kMaxStrayReads;) {
    const auto until = std::max(not_before, last_byte_ + quiet);
    const auto left = until - line::LineClock::now();
    if (left <= line::LineClock::duration::zero()) return;
    // Rounded up: poll's milliseconds never end the wait early.
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left);
    pollfd line_fd{fd, POLLIN, 0};
    if (::poll(&line_fd, 1, static_cast<int>(left_ms.count())) <= 0) continue;  // time up, or a signal
    const ssize_t n = ::read(fd, stray, sizeof stray);
    ++reads;
    if (n <= 0) {
      // Readable but nothing to read: a hang-up. Nothing more will come.
      line::wait_until(until);
      return;
    }
    last_byte_ = line::LineClock::now();
    if (trace_) trace_->received(stray, static_cast<std::size_t>(n), "(dropped: came while the line settled)");
  }
  modbus_flush(ctx_.get());
}

}  // namespace runner
