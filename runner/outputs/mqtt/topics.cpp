/*
 * Turns names into MQTT topic levels, checks a topic prefix, and gives each meter a level from a
 * name template. It refuses any two meters that end up on one level. meter_topics calls meter_name
 * per meter, which fills the template and passes the result through topic_level.
 */
#include "runner/outputs/mqtt/topics.h"

#include <mosquitto.h>

#include <cctype>
#include <map>

#include "runner/core/runner_error.h"

namespace runner::mqtt {

std::string topic_level(const std::string& name) {
  std::string level = name;
  for (char& c : level) {
    const auto u = static_cast<unsigned char>(c);
    // Example: "meter 1/a" becomes "meter_1_a".
    if (!std::isalnum(u) && c != '-' && c != '_') c = '_';
  }
  // An empty name still yields one level, since an empty level would put "//" in the topic.
  return level.empty() ? "_" : level;
}

namespace {

bool has_empty_level(const std::string& prefix) {
  // front() and back() need a non-empty prefix; topic_prefix_error returns for an empty one before
  // any rule runs.
  return prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos;
}

bool has_wildcard(const std::string& prefix) {
  return prefix.find_first_of("+#") != std::string::npos;
}

bool starts_with_dollar(const std::string& prefix) {
  return prefix.front() == '$';
}

// MQTT's rule for topic text: UTF-8 without control characters.
bool not_topic_text(const std::string& prefix) {
  return mosquitto_validate_utf8(prefix.c_str(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS;
}

struct PrefixRule {
  bool (*breaks)(const std::string& prefix);
  const char* why;
};
// In the order checked; the first that a prefix breaks is its message.
constexpr PrefixRule kPrefixRules[] = {
    {has_empty_level, "has an empty level (a '/' at either end or two in a row)"},
    {has_wildcard, "holds a wildcard ('+' or '#'), which only a subscription may"},
    {starts_with_dollar, "starts with '$', which brokers keep for their own topics"},
    {not_topic_text, "is not UTF-8 text without control characters"},
};

void replace_all(std::string& text, const std::string& placeholder, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains the placeholder is not
  // replaced again and the loop ends.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

std::string collision_hint(const std::string& name_template, const MeterIdentity& a, const MeterIdentity& b) {
  // A meter without a site name is named by the template alone, so without {slave} those meters
  // get the same text. Otherwise the names must differ only in characters topic_level folds to
  // '_'.
  if ((a.name.empty() || b.name.empty()) && name_template.find("{slave}") == std::string::npos)
    return "put {slave} in --mqtt-meter-name";
  return "a topic level keeps only letters, digits, '-' and '_' (the others become '_'): give them names, or lines "
         "names, that differ in those";
}

}  // namespace

std::string topic_prefix_error(const std::string& prefix) {
  if (prefix.empty()) return "is empty";
  for (const PrefixRule& rule : kPrefixRules) {
    if (rule.breaks(prefix)) return rule.why;
  }
  return "";
}

std::string meter_name(const std::string& name_template, int slave, const std::string& site_name,
                       const std::string& line) {
  if (!site_name.empty()) return topic_level(site_name);
  std::string name = name_template;
  replace_all(name, "{slave}", std::to_string(slave));
  replace_all(name, "{line}", line);
  return topic_level(name);
}

std::vector<std::string> meter_topics(const std::string& name_template, const std::vector<MeterIdentity>& meters) {
  std::string used_template = name_template;
  // Only the first meter's line_named is checked, and it decides for all of them.
  const bool several_lines = !meters.empty() && meters.front().line_named;
  if (several_lines && used_template.find("{line}") == std::string::npos) used_template = "{line}_" + used_template;
  std::vector<std::string> topics;
  std::map<std::string, const MeterIdentity*> owner;
  for (const MeterIdentity& meter : meters) {
    topics.push_back(meter_name(used_template, meter.slave, meter.name, meter.line));
    // The map keeps the first meter of each level; a second meter on the same level throws, naming
    // both.
    const auto [found, fresh] = owner.emplace(topics.back(), &meter);
    if (fresh) continue;
    throw RunnerError("MQTT: " + found->second->label() + " and " + meter.label() + " would share the topic level '" +
                      topics.back() + "' (--mqtt-meter-name '" + name_template + "'); " +
                      collision_hint(used_template, *found->second, meter));
  }
  return topics;
}

}  // namespace runner::mqtt
