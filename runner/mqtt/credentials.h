// The broker's user name and password. Never from the command line, which
// other users of the machine can read (ps, /proc/PID/cmdline): from a file
// (--mqtt-credentials FILE: the user name on the first line, the password on
// the second) or from the environment (ADW300_MQTT_USERNAME,
// ADW300_MQTT_PASSWORD).
#pragma once

#include <optional>
#include <string>

namespace runner::mqtt {

constexpr char kUsernameVariable[] = "ADW300_MQTT_USERNAME";
constexpr char kPasswordVariable[] = "ADW300_MQTT_PASSWORD";

struct Credentials {
  std::string username;
  std::optional<std::string> password;  // a user name may come without one
};

// From the file; throws RunnerError when it cannot be read or has no user
// name. `warning` receives a note when the file is readable by other users.
Credentials read_credentials_file(const std::string& path, std::string* warning);

// From the environment; nothing when the user name variable is not set.
std::optional<Credentials> credentials_from_environment();

}  // namespace runner::mqtt
