#include "runner/rtu_line.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "line/rtu_frames.h"
#include "runner/runner_error.h"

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

}  // namespace

RtuLine::RtuLine(const LineSettings& settings)
    : timeout_ms_(settings.timeout_ms),
      serial_(line::serial_line(settings)),
      silence_(line::frame_silence(serial_)),
      last_byte_(line::LineClock::now()) {
  // The silence after each reply is 1.75 ms above 19200 baud: the thread that
  // drives the line must wake on time for it.
  line::keep_timers_exact();
  std::string error;
  ctx_ = line::open_rtu(settings, &error);
  if (!ctx_) throw RunnerError("cannot open port " + settings.port + ": " + error);
  line::set_reply_timeout(ctx_.get(), timeout_ms_);
}

LineReply RtuLine::fail(LineError error, const std::string& detail) {
  modbus_t* ctx = ctx_.get();
  const int fd = modbus_get_socket(ctx);
  for (int i = 0; i < kMaxFlushes; ++i) {
    modbus_flush(ctx);
    pollfd line{fd, POLLIN, 0};
    if (::poll(&line, 1, std::min(kQuietMs, timeout_ms_)) <= 0) break;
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

  // Cleared first: libmodbus reports a frame cut short by the byte timeout as
  // ETIMEDOUT, the same as silence; a byte in the buffer tells them apart
  // (a reply starts with its slave id, never 0).
  uint8_t rsp[MODBUS_RTU_MAX_ADU_LENGTH] = {};
  const int length = modbus_receive_confirmation(ctx, rsp);
  last_byte_ = line::LineClock::now();
  if (length == -1) {
    const int errnum = errno;
    const bool bytes_arrived = rsp[0] != 0;
    return fail(classify(errnum, bytes_arrived),
                bytes_arrived && errnum == ETIMEDOUT ? "frame cut short" : modbus_strerror(errnum));
  }
  // libmodbus drops a frame from another slave id before checking it further
  // and returns 0 for it.
  if (length == 0 || rsp[0] != slave) return fail(LineError::kWrongSlave, "reply from slave " + std::to_string(rsp[0]));

  const int function = rsp[1];
  if (function == (request.function | kExceptionBit)) {
    const int code = rsp[2];
    const int errnum = code >= 1 && code <= kHighestStandardException ? MODBUS_ENOBASE + code : EMBUNKEXC;
    return fail(LineError::kException, "exception " + std::to_string(code) + ": " + modbus_strerror(errnum));
  }
  if (function != request.function)
    return fail(classify(EMBBADDATA, true), "reply to function " + std::to_string(function));

  LineReply reply;
  if (request.function == ModbusRequest::kReadHolding) {
    const int bytes = rsp[2];
    if (bytes != 2 * request.count || length != static_cast<int>(line::reply_bytes(request.function, request.count)))
      return fail(classify(EMBBADDATA, true),
                  std::to_string(bytes / 2) + " registers instead of " + std::to_string(request.count));
    for (int i = 0; i < request.count; ++i) reply.words.push_back(word_at(rsp, 3 + 2 * i));
  } else {
    if (length != static_cast<int>(line::kWriteEchoBytes))
      return fail(classify(EMBBADDATA, true), "echo of wrong length");
    // The device compares word 0 with the value written (06), or words 0 and
    // 1 with the function code and the register count (16).
    if (request.function == ModbusRequest::kWriteMultiple) reply.words.push_back(static_cast<uint16_t>(function));
    reply.words.push_back(word_at(rsp, 4));
  }
  return reply;
}

}  // namespace runner
