// One setting, declared once by the module that owns it, for both places a
// user gives it: a command-line option and a key of a site file. Its check
// says what is wrong with a value in one message for both ("'0' is out of
// range; give 1 to 60000"), so every limit has one home.
//
// A module declares a table of them:
//   constexpr line::Setting<LineSettings> kBusSettings[] = {
//       {"--timeout-ms", "timeout_ms", line::SettingType::kWhole, "MS", "how long to wait for a reply",
//        [](const std::string& t) { return line::whole_error(t, 1, kMaxTimeoutMs); },
//        [](LineSettings& s, const std::string& t) { s.timeout_ms = static_cast<int>(line::whole_value(t)); }},
//   };
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include <CLI/CLI.hpp>

namespace line {

// What a site file holds for the setting: a JSON number, a string or a
// boolean. The command line gives text for all of them.
enum class SettingType { kWhole, kNumber, kText, kFlag };

template <class Target>
struct Setting {
  const char* flag;  // "--timeout-ms"; "" where the command line has none
  const char* key;   // "timeout_ms"; "" where site files have none
  SettingType type;
  const char* value_name;  // "MS", for --help
  const char* help;
  std::string (*check)(const std::string& text);  // "" or why not
  void (*apply)(Target& target, const std::string& text);
};

// Registers each setting of `table` that has a flag, applying it to
// `target`; returns the options in table order (null for those without).
template <class Target, std::size_t N>
std::array<CLI::Option*, N> add_settings(CLI::App& app, const Setting<Target> (&table)[N], Target& target) {
  std::array<CLI::Option*, N> options{};
  for (std::size_t i = 0; i < N; ++i) {
    const Setting<Target>& setting = table[i];
    if (*setting.flag == '\0') continue;
    if (setting.type == SettingType::kFlag) {
      options[i] = app.add_flag_callback(
          setting.flag, [&target, &setting] { setting.apply(target, "true"); }, setting.help);
      continue;
    }
    options[i] = app.add_option_function<std::string>(
                        setting.flag, [&target, &setting](const std::string& text) { setting.apply(target, text); },
                        setting.help)
                     ->check(CLI::Validator([&setting](std::string& text) { return setting.check(text); },
                                            setting.value_name, setting.key));
  }
  return options;
}

// The setting of `table` a site file names `key`, or null.
template <class Target, std::size_t N>
const Setting<Target>* find_setting(const Setting<Target> (&table)[N], const std::string& key) {
  for (const Setting<Target>& setting : table) {
    if (*setting.key != '\0' && key == setting.key) return &setting;
  }
  return nullptr;
}

}  // namespace line
