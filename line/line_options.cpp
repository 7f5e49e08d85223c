#include "line/line_options.h"

namespace line {

void add_line_options(CLI::App& app, PortSettings& settings, std::vector<int>& slaves, const std::string& slave_help) {
  app.add_option("--baud", settings.baud, "baud rate")->check(CLI::PositiveNumber)->capture_default_str();
  app.add_option_function<std::string>(
         "--parity", [&settings](const std::string& letter) { settings.parity = letter[0]; }, "N, E or O")
      ->check(CLI::IsMember({"N", "E", "O"}))
      ->default_str(std::string(1, settings.parity));
  app.add_option("--data-bits", settings.data_bits)->check(CLI::Range(5, 8))->capture_default_str();
  app.add_option("--stop-bits", settings.stop_bits)->check(CLI::IsMember({1, 2}))->capture_default_str();
  app.add_option("--slave", slaves, slave_help)
      ->delimiter(',')
      ->check(CLI::Range(1, 247))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->capture_default_str();
}

CLI::Option* add_pace_option(CLI::App& app, const std::string& name, double& turnaround_ms, const std::string& scope) {
  return app
      .add_option(name, turnaround_ms,
                  scope +
                      ": send each reply at the rate of --baud, --parity and --stop-bits, its first byte this many ms "
                      "after the request (at least the 3.5-character silence)")
      ->expected(0, 1)
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
}

}  // namespace line
