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

}  // namespace mqtt_test
