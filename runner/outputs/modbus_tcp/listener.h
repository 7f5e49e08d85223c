// The listening socket (libmodbus's modbus_tcp_pi_listen: a name, an IPv4 or
// an IPv6 address, port 0 for any free one) and the accepted connections,
// all non-blocking.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "runner/outputs/modbus_tcp/admission.h"

namespace runner::modbus_tcp {

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

struct Accepted {
  Fd fd;
  PeerAddress address{};
};

class Listener {
 public:
  // Throws ServerError when it cannot listen there.
  Listener(const std::string& host, int port, int backlog);

  int fd() const { return fd_.get(); }
  int port() const { return port_; }
  // A waiting connection, non-blocking with TCP_NODELAY; none when nobody is
  // waiting. Throws ServerError when accepting fails otherwise (no
  // descriptors or memory left).
  std::optional<Accepted> accept();

 private:
  Fd fd_;
  int port_ = 0;
};

}  // namespace runner::modbus_tcp
