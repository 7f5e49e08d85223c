#include "runner/mqtt/broker_url.h"

#include <cstdlib>

namespace runner::mqtt {

namespace {

struct Scheme {
  const char* prefix;
  bool tls;
  int default_port;
};

constexpr Scheme kSchemes[] = {
    {"mqtt://", false, kMqttPort},
    {"mqtts://", true, kMqttTlsPort},
};

std::optional<BrokerUrl> fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<BrokerUrl> parse_broker_url(const std::string& url, std::string* error) {
  const Scheme* scheme = nullptr;
  for (const Scheme& s : kSchemes) {
    if (url.rfind(s.prefix, 0) == 0) scheme = &s;
  }
  if (!scheme) return fail(error, "'" + url + "': expected mqtt://host[:port] or mqtts://host[:port]");
  BrokerUrl broker;
  broker.tls = scheme->tls;
  broker.port = scheme->default_port;

  std::string rest = url.substr(std::char_traits<char>::length(scheme->prefix));
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // A path, query, fragment or user part is refused, so credentials never travel in the URL.
  if (rest.find_first_of("/?#@") != std::string::npos)
    return fail(error, "'" + url + "': only a host and a port (user and password go in a file or the environment)");

  std::string port_text;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return fail(error, "'" + url + "': unclosed '[' around an IPv6 address");
    broker.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail(error, "'" + url + "': expected ':port' after ']'");
      port_text = after.substr(1);
      if (port_text.empty()) return fail(error, "'" + url + "': empty port");
    }
  } else {
    const std::size_t colon = rest.find(':');
    // With no colon, npos as the length takes the whole rest as the host.
    broker.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = rest.substr(colon + 1);
      if (port_text.empty()) return fail(error, "'" + url + "': empty port");
    }
  }
  if (broker.host.empty()) return fail(error, "'" + url + "': no host");
  if (!port_text.empty()) {
    // Digits only, and at most five of them, so strtol never sees a sign, a space or an overflow.
    // "99999" passes here and then fails the range check, as does "0".
    if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
      return fail(error, "'" + url + "': port '" + port_text + "' is not a number from 1 to 65535");
    const long port = std::strtol(port_text.c_str(), nullptr, 10);
    if (port < 1 || port > 65535)
      return fail(error, "'" + url + "': port '" + port_text + "' is not a number from 1 to 65535");
    broker.port = static_cast<int>(port);
  }
  return broker;
}

}  // namespace runner::mqtt
