#include "runner/outputs/mqtt/topics.h"

#include <cctype>

namespace runner::mqtt {

std::string topic_level(const std::string& name) {
  std::string level = name;
  for (char& c : level) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_') c = '_';
  }
  return level.empty() ? "_" : level;
}

namespace {

void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

}  // namespace

std::string meter_name(const std::string& name_template, int slave, const std::string& site_name,
                       const std::string& line) {
  if (!site_name.empty()) return topic_level(site_name);
  std::string name = name_template;
  replace_all(name, "{slave}", std::to_string(slave));
  replace_all(name, "{line}", line);
  return topic_level(name);
}

}  // namespace runner::mqtt
