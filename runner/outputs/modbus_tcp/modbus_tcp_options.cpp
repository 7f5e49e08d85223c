/*
 * Defines the four Modbus TCP settings. Each pairs a flag and a site-file key with a checker and a
 * setter: the checker returns an empty string or the error, and the setter stores the value in
 * ModbusTcpOptions.
 */
#include "runner/outputs/modbus_tcp/modbus_tcp_options.h"

#include "line/line_options.h"

namespace runner::modbus_tcp {

namespace {

// Far more than a site's SCADA, PLC and building systems take; each
// connection is a descriptor and a few kilobytes.
constexpr long kMaxConnections = 1000;

// Parses only to collect parse_listen's error text; the setter parses again to keep the value.
std::string listen_error(const std::string& text) {
  std::string error;
  return parse_listen(text, &error) ? std::string() : error;
}

// Only the exact words refuse and forward pass; any other case or spelling is an error.
std::string writes_error(const std::string& text) {
  return text == "refuse" || text == "forward" ? std::string() : "'" + text + "': give refuse or forward";
}

}  // namespace

// Unit ids share the bounds that line applies to slave ids.
std::string unit_error(const std::string& text) {
  return line::whole_error(text, line::kLowestSlave, line::kHighestSlave);
}

// The array size matches the header's extern declaration. The writes setter sets forward_writes
// only for forward, so refuse leaves it false.
const line::Setting<ModbusTcpOptions> kModbusTcpSettings[4] = {
    {"--modbus-tcp", "listen", line::SettingType::kText, "[ADDR:]PORT",
     "serve the meters' registers to Modbus TCP clients (SCADA, PLCs); without ADDR on loopback only; port 0: any "
     "free port",
     listen_error, [](ModbusTcpOptions& o, const std::string& t) { o.listen = parse_listen(t); }},
    {"--modbus-tcp-writes", "writes", line::SettingType::kText, "refuse|forward",
     "Modbus TCP writes (06, 16): refuse them (exception 01; the default) or forward them to the meter through its "
     "line's polling",
     writes_error, [](ModbusTcpOptions& o, const std::string& t) { o.forward_writes = t == "forward"; }},
    {"--modbus-tcp-max-connections", "max_connections", line::SettingType::kWhole, "N",
     "Modbus TCP client connections open at once (default 16)",
     [](const std::string& t) { return line::whole_error(t, 1, kMaxConnections); },
     [](ModbusTcpOptions& o, const std::string& t) { o.max_connections = static_cast<int>(line::whole_value(t)); }},
    {"--modbus-tcp-max-per-address", "max_per_address", line::SettingType::kWhole, "N",
     "Modbus TCP client connections open at once from one address (default 4)",
     [](const std::string& t) { return line::whole_error(t, 1, kMaxConnections); },
     [](ModbusTcpOptions& o, const std::string& t) { o.max_per_address = static_cast<int>(line::whole_value(t)); }},
};

}  // namespace runner::modbus_tcp
