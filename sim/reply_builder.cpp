#include "sim/reply_builder.h"

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

constexpr uint8_t kExceptionBit = 0x80;

}  // namespace

ReplyBuilder::ReplyBuilder() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  libmodbus_end_.reset(pair[0]);
  reply_end_.reset(pair[1]);

  // The device name is never opened: the context only ever writes to the
  // socket it is given.
  ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
  if (!ctx_) throw std::runtime_error(std::string("modbus_new_rtu: ") + modbus_strerror(errno));
  modbus_set_socket(ctx_, libmodbus_end_.get());
  // modbus_reply waits one response timeout before it flushes after an
  // illegal count; keep that wait short.
  modbus_set_response_timeout(ctx_, 0, 1000);
}

ReplyBuilder::~ReplyBuilder() {
  // Not modbus_close: the socket belongs to libmodbus_end_, and closing would
  // try to restore terminal settings on it.
  modbus_free(ctx_);
}

Frame ReplyBuilder::reply(const Frame& request, modbus_mapping_t* mapping) {
  if (modbus_reply(ctx_, request.data(), static_cast<int>(request.size()), mapping) <= 0) return {};
  Frame frame(kMaxFrameBytes);
  const ssize_t n = recv(reply_end_.get(), frame.data(), frame.size(), MSG_DONTWAIT);
  frame.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return frame;
}

Frame ReplyBuilder::exception(const Frame& request, int code) {
  Frame frame{request[0], static_cast<uint8_t>(request[1] | kExceptionBit), static_cast<uint8_t>(code)};
  append_crc(frame);
  return frame;
}

}  // namespace sim
