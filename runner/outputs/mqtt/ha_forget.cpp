/*
 * Carries out the ha-forget subcommand. forget_meters opens a RetainedSession subscribed to
 * everything under the discovery prefix and the runner's prefix, and passes the retained
 * topic-to-payload map to plan_forgetting. That plan takes a meter's discovery configs by parsing
 * each config's JSON and checking both its state topic and its device identifier against Topics.
 * It then adds every <prefix>/<meter>/<leaf> topic of those meters and of asked-for meters with a
 * retained availability. all_topics flattens the plan into the one list the session clears, and
 * the plan's counts and missing names become the report and the exit status.
 */
#include "runner/outputs/mqtt/ha_forget.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include <json/reader.h>
#include <json/value.h>
#include <CLI/CLI.hpp>

#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/mqtt/publisher.h"
#include "runner/outputs/mqtt/retained_session.h"

namespace runner::mqtt {

namespace {

// "P/<meter>/<leaf>" -> {meter, leaf}; nothing for a topic of another shape.
std::optional<std::pair<std::string, std::string>> meter_and_leaf(const std::string& prefix, const std::string& topic) {
  // The topic must be longer than the prefix plus its slash, and must continue the prefix with a
  // '/'. With prefix "site1/energy", the topic "site1/energy/slave1/availability" leaves rest
  // "slave1/availability".
  if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 || topic[prefix.size()] != '/')
    return std::nullopt;
  const std::string rest = topic.substr(prefix.size() + 1);
  const std::size_t slash = rest.find('/');
  // Exactly one slash, neither first nor last. So "slave1", "/x", "slave1/" and "slave1/alarm/x"
  // all give nothing, and "slave1/availability" gives {"slave1", "availability"}.
  if (slash == std::string::npos || slash == 0 || rest.find('/', slash + 1) != std::string::npos ||
      slash + 1 == rest.size())
    return std::nullopt;
  return std::make_pair(rest.substr(0, slash), rest.substr(slash + 1));
}

std::optional<Json::Value> json_object(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  // A text that does not parse, or parses to an array, string or number, is not taken as a config;
  // the parser's errors are not collected.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr) || !value.isObject()) return std::nullopt;
  return value;
}

// The meter whose device a discovery config is, when it is one of this
// runner's: the device's identifier is <prefix>_<meter> and the state topic
// is <prefix>/<meter>/...
std::optional<std::string> config_meter(const Topics& topics, const std::string& payload) {
  const std::optional<Json::Value> config = json_object(payload);
  // The state topic names the candidate meter, and the identifier must then equal topics.node_id
  // of that very meter, so a config whose device carries other identifiers is left alone.
  if (!config || !(*config)["state_topic"].isString()) return std::nullopt;
  const auto place = meter_and_leaf(topics.prefix(), (*config)["state_topic"].asString());
  if (!place) return std::nullopt;
  const Json::Value& identifiers = (*config)["device"]["identifiers"];
  if (!identifiers.isArray()) return std::nullopt;
  for (const Json::Value& id : identifiers) {
    if (id.isString() && id.asString() == topics.node_id(place->first)) return place->first;
  }
  return std::nullopt;
}

// What to empty out of what the broker retains.
struct ForgetPlan {
  struct Meter {
    std::vector<std::string> configs;
    std::vector<std::string> states;
  };
  std::map<std::string, Meter> meters;  // by topic level
  std::string status_topic;             // the runner's status, when it goes too
  std::vector<std::string> missing;     // names asked for with nothing retained
  bool runner_online = false;           // the status says a runner is online now
};

// Per meter, its configs come before its states, with meters in the map's name order and the
// status last.
std::vector<std::string> all_topics(const ForgetPlan& plan) {
  std::vector<std::string> all;
  for (const auto& [name, meter] : plan.meters) {
    all.insert(all.end(), meter.configs.begin(), meter.configs.end());
    all.insert(all.end(), meter.states.begin(), meter.states.end());
  }
  if (!plan.status_topic.empty()) all.push_back(plan.status_topic);
  return all;
}

// For example, count_of(1, "retained state", "retained states") gives "1 retained state", and a
// count of 0 takes the plural.
std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// topic -> payload of what the broker retains in, what of it is this
// runner's (of the meters asked for) out.
ForgetPlan plan_forgetting(const HaForgetRequest& request, const std::map<std::string, std::string>& retained) {
  const Topics topics(request.prefix);
  std::set<std::string> wanted;
  // The names go through topic_level so that they compare with the meter levels taken from topics.
  // An empty set asks for every meter.
  for (const std::string& name : request.names) wanted.insert(topic_level(name));
  const auto asked = [&](const std::string& meter) { return wanted.empty() || wanted.count(meter) > 0; };

  ForgetPlan plan;
  const std::string discovery_root = request.discovery_prefix + "/";
  // The meters first: by their configs and by their availability.
  std::set<std::string> ours;
  // First pass: a meter is ours through a matching config or a retained availability leaf. A meter
  // with only an availability left still has its other topics taken.
  for (const auto& [topic, payload] : retained) {
    if (topic.rfind(discovery_root, 0) == 0) {
      const std::optional<std::string> meter = config_meter(topics, payload);
      if (!meter || !asked(*meter)) continue;
      plan.meters[*meter].configs.push_back(topic);
      ours.insert(*meter);
    }
    const auto place = meter_and_leaf(request.prefix, topic);
    if (place && place->second == "availability" && asked(place->first)) ours.insert(place->first);
  }
  // Second pass: `ours` must be complete before states are gathered, because the map is in topic
  // order and a meter's state topics can come before the topic that marks it ours.
  for (const auto& [topic, payload] : retained) {
    const auto place = meter_and_leaf(request.prefix, topic);
    if (place && ours.count(place->first) > 0) plan.meters[place->first].states.push_back(topic);
  }
  // An online status is noted whatever names were given, but the status is cleared only without
  // names, since it belongs to the runner rather than to one meter.
  const auto status = retained.find(topics.status());
  if (status != retained.end()) {
    plan.runner_online = status->second == kOnline;
    if (wanted.empty()) plan.status_topic = status->first;
  }
  // A named meter with neither a config nor an availability has no entry in plan.meters and is
  // reported missing.
  for (const std::string& meter : wanted) {
    if (plan.meters.count(meter) == 0) plan.missing.push_back(meter);
  }
  return plan;
}

}  // namespace

// Here --mqtt is required, unlike in add_mqtt_options. The prefixes default to the runner's own
// defaults, so a runner started without them is matched as is.
void add_ha_forget_command(CLI::App& app, HaForgetRequest* request, std::function<void()> chosen) {
  CLI::App* command = app.add_subcommand(
      "ha-forget", "remove the Home Assistant devices and the retained topics a runner left on an MQTT broker");
  add_broker_options(*command, &request->broker)->required();
  command->add_option("--mqtt-prefix", request->prefix, "the runner's --mqtt-prefix")
      ->check(prefix_check)
      ->capture_default_str();
  command->add_option("--ha-discovery", request->discovery_prefix, "the runner's Home Assistant discovery prefix")
      ->check(prefix_check)
      ->capture_default_str();
  command
      ->add_option("--name", request->names,
                   "a meter's topic level or site-file name; repeatable (default: every meter)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->callback(std::move(chosen));
}

int forget_meters(const HaForgetRequest& request, std::ostream& out, std::ostream& err) {
  ClientSettings settings = client_settings(request.broker, err);
  // Host name and process id keep this client id apart from a runner's
  // (adw300-host-<host>-<prefix>) and from other forget runs, since a broker drops an older
  // connection that has the same client id.
  settings.client_id = topic_level("adw300-host-forget-" + host_name() + "-" + std::to_string(::getpid()));
  RetainedSession session(settings, request.broker.url, {request.discovery_prefix + "/#", request.prefix + "/#"});
  const ForgetPlan plan = plan_forgetting(request, session.read_retained());
  // This is only a warning: the topics are still cleared.
  if (plan.runner_online) {
    note(err, LogLevel::kWarning) << Topics(request.prefix).status()
                                  << " says a runner is online: it publishes its meters again after their next "
                                     "round; stop it first"
                                  << std::endl;
  }
  // One call clears configs, states and status together; an empty plan passes an empty list.
  session.clear(all_topics(plan));
  for (const auto& [meter, found] : plan.meters) {
    out << "removed " << meter << ": " << count_of(found.configs.size(), "discovery config", "discovery configs")
        << ", " << count_of(found.states.size(), "retained state", "retained states") << '\n';
  }
  if (!plan.status_topic.empty()) out << "removed " << plan.status_topic << '\n';
  for (const std::string& meter : plan.missing) {
    note(err, LogLevel::kWarning) << "nothing retained of meter " << meter << " under " << request.prefix << " and "
                                  << request.discovery_prefix << std::endl;
  }
  // Without names, finding no meter is incomplete, even when a retained status was found, cleared
  // and reported.
  if (request.names.empty() && plan.meters.empty()) {
    note(err, LogLevel::kWarning) << "nothing retained of a meter under " << request.prefix << " and "
                                  << request.discovery_prefix << std::endl;
    return kExitIncomplete;
  }
  // With names, any name with nothing retained makes the run incomplete, even though the other
  // meters were removed.
  return plan.missing.empty() ? kExitOk : kExitIncomplete;
}

}  // namespace runner::mqtt
