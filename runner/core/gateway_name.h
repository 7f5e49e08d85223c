// This gateway's name among many on one broker: the site file's "gateway",
// else the machine's id. It names the MQTT client (so that two gateways never
// take each other's session) and, when the site file gives it, the root of
// the gateway's topics.
#pragma once

#include <string>

namespace runner {

// The longest name a site file may give.
constexpr std::size_t kMaxGatewayName = 64;

// Why `name` cannot name a gateway ("" when it can): it must be one MQTT
// topic level and part of an MQTT client id, so ASCII letters, digits, '-'
// and '_', 1 to kMaxGatewayName of them.
std::string gateway_name_error(const std::string& name);

// The machine's own name for a gateway that the site file does not name:
// the machine id systemd keeps in `machine_id_file` (unique per install),
// else the host name.
std::string machine_name(const std::string& machine_id_file = "/etc/machine-id");

}  // namespace runner
