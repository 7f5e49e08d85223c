// --mqtt URL: where the broker is. mqtt://host[:port] (plain TCP, port 1883
// by default) or mqtts://host[:port] (TLS, 8883 by default); an IPv6 address
// goes in brackets, mqtt://[::1]:1883.
#pragma once

#include <optional>
#include <string>

namespace runner::mqtt {

struct BrokerUrl {
  bool tls = false;
  std::string host;
  int port = 0;
};

constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;

// The URL's parts, or nothing with the reason in `error`.
std::optional<BrokerUrl> parse_broker_url(const std::string& url, std::string* error = nullptr);

}  // namespace runner::mqtt
