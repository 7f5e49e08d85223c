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
  line::PortSettings never_opened;
  never_opened.port = "/dev/null";
  ctx_ = line::rtu_context(never_opened);
  if (!ctx_) throw std::runtime_error(std::string("modbus_new_rtu: ") + modbus_strerror(errno));
  modbus_set_socket(ctx_.get(), libmodbus_end_.get());
  // modbus_reply waits one response timeout before it flushes after an
  // illegal count; keep that wait short.
  modbus_set_response_timeout(ctx_.get(), 0, 1000);
}

ReplyBuilder::~ReplyBuilder() {
  // The socket belongs to libmodbus_end_: taken back from the context, so
  // that closing it neither closes the socket nor restores terminal settings
  // on it.
  modbus_set_socket(ctx_.get(), -1);
}

Frame ReplyBuilder::reply(const Frame& request, modbus_mapping_t* mapping) {
  if (modbus_reply(ctx_.get(), request.data(), static_cast<int>(request.size()), mapping) <= 0) return {};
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
