/*
 * Validates gateway names and picks a fallback name: the machine id file's first line, else the
 * host name, else "host".
 */
#include "runner/core/gateway_name.h"

#include <unistd.h>

#include <fstream>

namespace runner {

namespace {

bool level_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string gateway_name_error(const std::string& name) {
  if (name.empty()) return "a gateway's name must not be empty (leave \"gateway\" out for the machine id)";
  if (name.size() > kMaxGatewayName)
    return "a gateway's name is up to " + std::to_string(kMaxGatewayName) + " characters";
  for (const char c : name) {
    if (!level_character(c))
      return "\"" + name + "\" is no gateway name: ASCII letters, digits, '-' and '_' only (one MQTT topic level)";
  }
  return "";
}

std::string machine_name(const std::string& machine_id_file) {
  std::ifstream file(machine_id_file);
  std::string id;
  // A machine id line is taken only if it would also pass as a site-file name, so a missing or
  // empty file, or one with other characters, falls through to the host name.
  if (std::getline(file, id) && gateway_name_error(id).empty()) return id;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "host";
}

}  // namespace runner
