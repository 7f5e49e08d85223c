#include "runner/bus/rtu_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "line/rtu_frames.h"
#include "line/rtu_crc.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

constexpr uint8_t kExceptionBit = 0x80;
constexpr int kHighestStandardException = MODBUS_EXCEPTION_GATEWAY_TARGET;
// After a failure: the line counts as quiet after this long without a byte;
// give up waiting for quiet after this many flushes.
constexpr int kQuietMs = 20;
constexpr int kMaxFlushes = 50;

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

// libmodbus configures whatever it opens; a file or a socket would fail
// later with "Inappropriate ioctl for device".
void check_serial_port(const std::string& port) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw RunnerError("cannot open port " + port + ": " + std::strerror(errno));
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  if (!terminal) throw RunnerError(port + " is not a serial port");
}

}  // namespace

RtuLine::RtuLine(const LineSettings& settings, WireTrace* trace)
    : trace_(trace),
      timeout_ms_(settings.timeout_ms),
      serial_(line::serial_line(settings)),
      silence_(line::frame_silence(serial_)),
      last_byte_(line::LineClock::now()) {
  // The silence after each reply is 1.75 ms above 19200 baud: the thread that
  // drives the line must wake on time for it.
  line::keep_timers_exact();
  check_serial_port(settings.port);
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
  line::set_reply_timeout(ctx_.get(), timeout_ms_);
  std::this_thread::sleep_for(std::chrono::milliseconds(settings.settle_ms));
  // What the line carried while it came up is not a reply.
  modbus_flush(ctx_.get());
  last_byte_ = line::LineClock::now();
}

LineReply RtuLine::fail(LineError error, const std::string& detail, bool bytes_arrived) {
  modbus_t* ctx = ctx_.get();
  const int fd = modbus_get_socket(ctx);
  modbus_flush(ctx);
  // After a whole timeout of silence the line is quiet already: a scan of
  // 247 addresses would spend 5 s on waiting for quiet.
  for (int i = 0; bytes_arrived && i < kMaxFlushes; ++i) {
    pollfd line{fd, POLLIN, 0};
    if (::poll(&line, 1, std::min(kQuietMs, timeout_ms_)) <= 0) break;
    modbus_flush(ctx);
  }
  last_byte_ = line::LineClock::now();
  LineReply reply;
  reply.error = error;
  reply.detail = detail;
  return reply;
}

LineReply RtuLine::execute(int slave, const ModbusRequest& request) {
  LineReply reply = exchange(slave, request);
  line::add_exchange(traffic_, request.function, request.count);
  // libmodbus writes a request the moment it is asked to: it keeps no
  // silence between frames. Modbus RTU ends every frame with 3.5 characters
  // of silence (1.75 ms above 19200 baud), so the next request waits here.
  line::wait_until(last_byte_ + silence_);
  return reply;
}

LineReply RtuLine::exchange(int slave, const ModbusRequest& request) {
  modbus_t* ctx = ctx_.get();
  const std::vector<uint8_t> raw = raw_request(slave, request);
  // Whatever arrived since the last exchange is stale: it must not pass for
  // this request's reply.
  modbus_flush(ctx);
  modbus_set_slave(ctx, slave);
  if (modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())) == -1) {
    const int errnum = errno;
    return fail(classify(errnum, false), std::string("cannot send: ") + modbus_strerror(errnum));
  }
  const auto sent = line::LineClock::now();
  if (trace_) {
    std::vector<uint8_t> frame(raw.begin(), raw.end());
    line::append_crc(frame);
    trace_->sent(frame.data(), frame.size());
  }

  // Cleared first: libmodbus reports a frame cut short by the byte timeout as
  // ETIMEDOUT, the same as silence; a byte in the buffer tells them apart
  // (a reply starts with its slave id, never 0).
  uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH] = {};
  const int length = modbus_receive_confirmation(ctx, rsp);
  last_byte_ = line::LineClock::now();
  if (length == -1) {
    const int errnum = errno;
    const bool bytes_arrived = rsp[0] != 0;
    const LineError error = classify(errnum, bytes_arrived);
    const std::string detail = bytes_arrived && errnum == ETIMEDOUT ? "frame cut short" : modbus_strerror(errnum);
    if (trace_ && !bytes_arrived) trace_->silence(std::string("(") + error_words(error) + ")");
    if (trace_ && bytes_arrived) trace_->received(rsp, static_cast<std::size_t>(frame_length(rsp)), "(" + detail + ")");
    return fail(error, detail, bytes_arrived);
  }
  // libmodbus drops a frame from another slave id before checking it further
  // and returns 0 for it.
  if (length == 0 || rsp[0] != slave) {
    const std::string detail = "reply from slave " + std::to_string(rsp[0]);
    if (trace_) trace_->received(rsp, static_cast<std::size_t>(frame_length(rsp)), "(" + detail + ")");
    return fail(LineError::kWrongSlave, detail);
  }
  if (trace_) trace_->received(rsp, static_cast<std::size_t>(length), "");

  const int function = rsp[1];
  if (function == (request.function | kExceptionBit)) {
    const int code = rsp[2];
    const int errnum = code >= 1 && code <= kHighestStandardException ? MODBUS_ENOBASE + code : EMBUNKEXC;
    LineReply reply = fail(LineError::kException, "exception " + std::to_string(code) + ": " + modbus_strerror(errnum));
    reply.exception = code;
    return reply;
  }
  if (function != request.function)
    return fail(classify(EMBBADDATA, true), "reply to function " + std::to_string(function));

  LineReply reply;
  reply.reply_s = std::chrono::duration<double>(last_byte_ - sent).count();
  if (request.function == ModbusRequest::kReadHolding) {
    const int bytes = rsp[2];
    if (bytes != 2 * request.count || length != static_cast<int>(line::reply_bytes(request.function, request.count)))
      return fail(classify(EMBBADDATA, true),
                  std::to_string(bytes / 2) + " registers instead of " + std::to_string(request.count));
    for (int i = 0; i < request.count; ++i) reply.words.push_back(word_at(rsp, 3 + 2 * i));
  } else {
    if (length != static_cast<int>(line::kWriteEchoBytes))
      return fail(classify(EMBBADDATA, true), "echo of wrong length");
    const int echoed_register = word_at(rsp, 2);
    if (echoed_register != request.start)
      return fail(LineError::kEchoMismatch, "the echo names register " + std::to_string(echoed_register) + ", not " +
                                                std::to_string(request.start));
    const int echoed_count = word_at(rsp, 4);
    const int written = static_cast<int>(request.values.size());
    if (request.function == ModbusRequest::kWriteMultiple && echoed_count != written)
      return fail(LineError::kEchoMismatch,
                  "the echo gives " + std::to_string(echoed_count) + " registers, not " + std::to_string(written));
    reply.words.push_back(static_cast<uint16_t>(echoed_count));
  }
  return reply;
}

}  // namespace runner
