#include "runner/outputs/modbus_tcp/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <modbus.h>

namespace runner::modbus_tcp {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Fd old(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

struct ModbusFree {
  void operator()(modbus_t* ctx) const { modbus_free(ctx); }
};

PeerAddress peer_address(const sockaddr_storage& peer) {
  PeerAddress address{};
  if (peer.ss_family == AF_INET6) {
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, address.size());
  } else if (peer.ss_family == AF_INET) {
    address[10] = address[11] = 0xFF;
    std::memcpy(address.data() + 12, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
  }
  return address;
}

int bound_port(int fd) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

}  // namespace

Listener::Listener(const std::string& host, int port, int backlog) {
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const std::unique_ptr<modbus_t, ModbusFree> ctx(modbus_new_tcp_pi(host.c_str(), std::to_string(port).c_str()));
  if (!ctx) throw ServerError("Modbus TCP: cannot listen on " + where + ": " + modbus_strerror(errno));
  // The socket is ours, not the context's: freeing the context leaves it open.
  fd_ = Fd(modbus_tcp_pi_listen(ctx.get(), backlog));
  if (!fd_.valid()) {
    // libmodbus reports an address that getaddrinfo cannot resolve as
    // ECONNREFUSED, which listening itself never gives.
    const std::string reason = errno == ECONNREFUSED ? "no such address" : modbus_strerror(errno);
    throw ServerError("Modbus TCP: cannot listen on " + where + ": " + reason);
  }
  const int flags = fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw ServerError("Modbus TCP: cannot listen on " + where + ": " + std::strerror(errno));
  }
  port_ = bound_port(fd_.get());
}

std::optional<Accepted> Listener::accept() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    Fd fd(accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid()) {
      // One small frame per reply: sent at once, not held for the client's ACK.
      const int yes = 1;
      setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      return Accepted{std::move(fd), peer_address(peer)};
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return std::nullopt;
      // The connection went away before it was taken, or a network error
      // pending on it was reported (accept(2)): take the next.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        continue;
      default:  // no descriptors or memory left, among others
        throw ServerError(std::string("Modbus TCP: cannot accept: ") + std::strerror(errno));
    }
  }
}

}  // namespace runner::modbus_tcp
