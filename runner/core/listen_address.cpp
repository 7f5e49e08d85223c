/*
 * Parses and prints [ADDR:]PORT, splitting at the last colon so an IPv6 host inside brackets keeps
 * its own colons.
 */
#include "runner/core/listen_address.h"

#include "runner/core/whole_number.h"

namespace runner {

std::string ListenAddress::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> parse_listen(const std::string& arg, std::string* error) {
  ListenAddress address;
  std::string port = arg;
  const std::size_t colon = arg.rfind(':');
  if (colon != std::string::npos) {
    address.host = arg.substr(0, colon);
    port = arg.substr(colon + 1);
    if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
      address.host = address.host.substr(1, address.host.size() - 2);
    } else if (address.host.find(':') != std::string::npos) {
      if (error) *error = "'" + arg + "': write an IPv6 address in brackets, [::1]:9300";
      return std::nullopt;
    }
  }
  long number = 0;
  if (address.host.empty() || !parse_whole(port, 0xFFFF, &number)) {
    if (error) *error = "'" + arg + "': expected [ADDR:]PORT, PORT 0-65535";
    return std::nullopt;
  }
  address.port = static_cast<int>(number);
  return address;
}

}  // namespace runner
