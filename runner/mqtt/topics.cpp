/*
 * Turns names into MQTT topic levels: every character other than a letter, digit, '-' or '_'
 * becomes '_'. A meter's name comes from its site name when it has one, otherwise from a template
 * with "{slave}" filled in.
 */
#include "runner/mqtt/topics.h"

#include <cctype>

namespace runner::mqtt {

std::string topic_level(const std::string& name) {
  std::string level = name;
  for (char& c : level) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_') c = '_';
  }
  // An empty name becomes "_": "Hall A/1" gives "Hall_A_1", "" gives "_".
  return level.empty() ? "_" : level;
}

std::string meter_name(const std::string& name_template, int slave, const std::string& site_name) {
  if (!site_name.empty()) return topic_level(site_name);
  static constexpr char kSlave[] = "{slave}";
  std::string name = name_template;
  // Each "{slave}" is replaced, and the search resumes after the inserted id: "m{slave}" with
  // slave 12 gives "m12".
  for (std::size_t at = name.find(kSlave); at != std::string::npos; at = name.find(kSlave, at)) {
    const std::string id = std::to_string(slave);
    name.replace(at, sizeof kSlave - 1, id);
    at += id.size();
  }
  return topic_level(name);
}

}  // namespace runner::mqtt
