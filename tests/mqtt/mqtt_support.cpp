#include "mqtt_support.h"

#include <set>
#include <stdexcept>

namespace mqtt_test {

std::vector<std::string> runner_command(const std::string& log, const std::vector<std::string>& args) {
  std::vector<std::string> command{e2e::kHostPath, "--plugin", e2e::kPluginPath, "--log", log};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

RoundsBySlave printed_rounds(const std::string& out) {
  RoundsBySlave rounds;
  for (const Json::Value& line : json_lines(out)) {
    if (line.isMember("round")) rounds[line["slave"].asInt()].push_back(line["round"].asInt64());
  }
  return rounds;
}

RoundsBySlave received_rounds(const std::vector<Received>& messages) {
  RoundsBySlave rounds;
  for (const Received& message : messages) {
    if (message.topic.size() < 6 || message.topic.compare(message.topic.size() - 6, 6, "/state") != 0) continue;
    const Json::Value state = parse_json(message.payload);
    rounds[state["slave"].asInt()].push_back(state["seq"].asInt64());
  }
  return rounds;
}

RoundsBySlave without_repeats(const RoundsBySlave& rounds) {
  RoundsBySlave unique;
  for (const auto& [slave, seqs] : rounds) {
    std::set<long long> seen;
    for (long long seq : seqs) {
      if (seen.insert(seq).second) unique[slave].push_back(seq);
    }
  }
  return unique;
}

void read_rounds(e2e::Child& runner, int count) {
  for (int seen = 0; seen < count;) {
    const std::string line = runner.read_line();
    if (line.empty()) throw std::runtime_error("the runner ended early");
    if (line.find("\"round\"") != std::string::npos) ++seen;
  }
}

std::map<std::string, std::string> retained_now(int port, const std::vector<std::string>& filters) {
  static int readings = 0;
  const std::string reading = std::to_string(++readings);
  const std::string marker = "adw300-test/marker/" + reading;
  std::vector<std::string> topics = filters;
  topics.push_back(marker);
  Subscriber subscriber(port, topics, "adw300-test-retained-" + reading);
  subscriber.publish(marker, "sync");
  const auto marker_in = [&](const std::vector<Received>& messages) {
    for (const Received& m : messages) {
      if (m.topic == marker) return true;
    }
    return false;
  };
  if (!subscriber.wait_for(marker_in)) throw std::runtime_error("the marker did not come back");
  std::map<std::string, std::string> retained;
  for (const Received& m : subscriber.messages()) {
    if (m.topic == marker) break;
    if (m.retained) retained[m.topic] = m.payload;
  }
  return retained;
}

std::map<std::string, std::string> starting_with(const std::map<std::string, std::string>& retained,
                                                 const std::string& start) {
  std::map<std::string, std::string> some;
  for (const auto& [topic, payload] : retained) {
    if (topic.rfind(start, 0) == 0) some[topic] = payload;
  }
  return some;
}

}  // namespace mqtt_test
