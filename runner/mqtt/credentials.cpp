/*
 * Loads MQTT credentials from a file of one or two lines, or from two environment variables. The
 * file route throws RunnerError when the file cannot be read or its first line is empty. It can
 * also report, through `warning`, that group or other users hold permissions on the file.
 */
#include "runner/mqtt/credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "runner/core/runner_error.h"

namespace runner::mqtt {

namespace {

// Drops one trailing carriage return, so a file with CRLF line ends gives the same values.
void strip_line_end(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

}  // namespace

Credentials read_credentials_file(const std::string& path, std::string* warning) {
  std::ifstream file(path);
  if (!file) throw RunnerError("cannot read MQTT credentials file " + path + ": " + std::strerror(errno));
  Credentials credentials;
  std::getline(file, credentials.username);
  strip_line_end(&credentials.username);
  if (credentials.username.empty()) throw RunnerError("MQTT credentials file " + path + ": no user name on its first line");
  std::string password;
  // A missing second line leaves the password unset, while an empty one gives an empty password.
  if (std::getline(file, password)) {
    strip_line_end(&password);
    credentials.password = password;
  }
  struct stat info {};
  if (warning && ::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    *warning = "MQTT credentials file " + path + " can be read by other users (chmod 600 it)";
  return credentials;
}

std::optional<Credentials> credentials_from_environment() {
  const char* username = std::getenv(kUsernameVariable);
  // An empty user name counts as unset. A set but empty password variable gives an empty password.
  if (!username || !*username) return std::nullopt;
  Credentials credentials;
  credentials.username = username;
  if (const char* password = std::getenv(kPasswordVariable)) credentials.password = password;
  return credentials;
}

}  // namespace runner::mqtt
