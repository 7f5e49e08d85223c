/*
 * Gives tests the receiving end of sd_notify: the constructor binds a datagram socket in a fresh
 * temporary directory and by default names it in NOTIFY_SOCKET, next() reads one datagram as its
 * assignments, and the destructor unsets NOTIFY_SOCKET and removes socket and directory.
 */
#include "notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace service_test {

std::string Notice::operator[](const std::string& key) const {
  const auto field = fields.find(key);
  // A missing key reads as an empty string, so a test can compare a value without checking has()
  // first.
  return field == fields.end() ? std::string() : field->second;
}

NotifySocket::NotifySocket(bool announce_it) {
  char dir[] = "/tmp/adw300-notify-XXXXXX";
  if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = dir;
  path_ = dir_ + "/notify";
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  // When socket() failed, bind is skipped, so errno still holds socket()'s error.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind " + path_ + ": " + std::strerror(errno));
  }
  if (announce_it) announce();
}

NotifySocket::~NotifySocket() {
  ::unsetenv("NOTIFY_SOCKET");
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
  ::rmdir(dir_.c_str());
}

void NotifySocket::announce() const {
  ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
}

std::optional<Notice> NotifySocket::next(std::chrono::milliseconds wait) {
  pollfd ready{fd_, POLLIN, 0};
  // A timeout, an error or an interrupted wait all give none; a wait of 0ms only looks at what is
  // already queued.
  if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
  char buffer[4096];
  const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
  if (size < 0) throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
  Notice notice;
  notice.text.assign(buffer, static_cast<std::size_t>(size));
  std::istringstream lines(notice.text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) throw std::runtime_error("not an assignment: '" + line + "'");
    // A repeated key keeps its last value in fields, while text still holds both.
    notice.fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return notice;
}

}  // namespace service_test
