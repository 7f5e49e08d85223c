// [ADDR:]PORT, where a server of the runner listens (--listen, --modbus-tcp):
// loopback only without ADDR; port 0 for any free one.
#pragma once

#include <optional>
#include <string>

namespace runner {

struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  // "127.0.0.1:9300", "[::1]:9300"
  std::string text() const;
};

// ADDR may be a name, an IPv4 address or an IPv6 address in brackets.
std::optional<ListenAddress> parse_listen(const std::string& arg, std::string* error = nullptr);

}  // namespace runner
