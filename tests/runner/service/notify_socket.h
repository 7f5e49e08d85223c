// The service manager's end of sd_notify for tests: an AF_UNIX datagram
// socket bound in a directory of its own, named by NOTIFY_SOCKET while it
// lives, whose messages the test reads one by one as the assignments they
// carry.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace service_test {

// One message: its assignments ("READY" -> "1", "STATUS" -> "...") and its
// text as sent.
struct Notice {
  std::map<std::string, std::string> fields;
  std::string text;

  bool has(const std::string& key) const { return fields.count(key) != 0; }
  std::string operator[](const std::string& key) const;
};

class NotifySocket {
 public:
  // Binds the socket; `announce`: sets NOTIFY_SOCKET to it (else the test
  // does so when it wants with announce()).
  explicit NotifySocket(bool announce = true);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  void announce() const;
  const std::string& path() const { return path_; }

  // The next message, or none when nothing came within `wait`.
  std::optional<Notice> next(std::chrono::milliseconds wait);

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace service_test
