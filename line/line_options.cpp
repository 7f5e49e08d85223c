/*
 * Parses and checks a serial line's command-line options with CLI11: port settings, slave lists
 * and reply pacing. Each check returns an empty string for good text, or else a message naming the
 * text and what is allowed. The matching setter then reads the value with whole_value, so the
 * setters rely on the check having run first. add_line_options registers the four port settings
 * from kPortSettings and a repeatable --slave option, whose items parse_slaves turns into a list
 * of addresses.
 */
#include "line/line_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "line/serial_rates.h"

namespace line {

namespace {

constexpr long kHighestBaud = 4000000;
// Beyond any option's range; keeps every value inside a long.
constexpr std::size_t kMaxDigits = 12;

// False for the empty string, so "" and "-" both count as not whole numbers.
bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string range_text(long min, long max) {
  return "give " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

// Checks in order. A minus sign followed by digits is reported as negative rather than as not a
// number. Any other non-digit, including a plus sign or a space, makes the text not a whole
// number. Text longer than 12 digits is out of range before any conversion, so strtol never
// overflows. Only then is the value compared with min and max: with 1 to 247, "0" gives "'0' is
// out of range; give 1 to 247".
std::string whole_error(const std::string& text, long min, long max) {
  if (!text.empty() && text[0] == '-' && all_digits(text.substr(1)))
    return "'" + text + "' is negative; " + range_text(min, max);
  if (!all_digits(text)) return "'" + text + "' is not a whole number";
  // Leading zeros count as digits, so "0000000000005" (13 digits) is out of range even though its
  // value is 5.
  if (text.size() > kMaxDigits) return "'" + text + "' is out of range; " + range_text(min, max);
  const long value = whole_value(text);
  if (value < min || value > max) return "'" + text + "' is out of range; " + range_text(min, max);
  return "";
}

// Meant for text that passed whole_error; on other text strtol stops at the first non-digit and
// gives 0 when there is no digit at all.
long whole_value(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

CLI::Option* add_whole_option(CLI::App& app, const std::string& name, int& target, long min, long max,
                              const std::string& help) {
  // The option takes the raw text so the check sees it before conversion. The callback then
  // narrows the long to int, and the help shows target's value at registration as the default.
  return app
      .add_option_function<std::string>(
          name, [&target](const std::string& text) { target = static_cast<int>(whole_value(text)); }, help)
      ->check(CLI::Validator([min, max](std::string& text) { return whole_error(text, min, max); }, "N", "whole"))
      ->default_str(std::to_string(target));
}

// Keeps the whole-number message for text that is not digits. A negative or out-of-range value is
// reported the same way as a non-standard one, with the list of rates: "-9600" and "5000000" both
// get the list.
std::string baud_error(const std::string& text) {
  std::string error = whole_error(text, 1, kHighestBaud);
  if (!error.empty() && error.find("not a whole number") != std::string::npos) return error;
  if (!error.empty() || !is_standard_baud(static_cast<int>(whole_value(text))))
    return "'" + text + "' is not a standard rate; give one of " + standard_bauds_text();
  return "";
}

// Case-sensitive: only the single upper-case letters pass, so "n" and "None" fail.
std::string parity_error(const std::string& text) {
  return text == "N" || text == "E" || text == "O" ? "" : "'" + text + "' is not a parity; give N, E or O";
}

std::string slave_error(const std::string& text) {
  return whole_error(text, kLowestSlave, kHighestSlave);
}

// add_line_options indexes the options it gets back from add_settings in this order (baud, parity,
// data bits, stop bits) to set their shown defaults.
const Setting<PortSettings> kPortSettings[4] = {
    {"--baud", "baud", SettingType::kWhole, "RATE", "baud rate (standard rates only)", baud_error,
     [](PortSettings& s, const std::string& t) { s.baud = static_cast<int>(whole_value(t)); }},
    {"--parity", "parity", SettingType::kText, "N|E|O", "N, E or O", parity_error,
     [](PortSettings& s, const std::string& t) { s.parity = t[0]; }},
    {"--data-bits", "data_bits", SettingType::kWhole, "5-8", "data bits",
     [](const std::string& t) { return whole_error(t, 5, 8); },
     [](PortSettings& s, const std::string& t) { s.data_bits = static_cast<int>(whole_value(t)); }},
    {"--stop-bits", "stop_bits", SettingType::kWhole, "1|2", "stop bits",
     [](const std::string& t) { return whole_error(t, 1, 2); },
     [](PortSettings& s, const std::string& t) { s.stop_bits = static_cast<int>(whole_value(t)); }},
};

// Splits the text on commas; each item is a single address or a first-last range. The dash is
// searched for from position 1, so a leading minus stays part of the first number and slave_error
// reports it as negative. "1-3,7" gives 1, 2, 3, 7; "3-1" runs backwards; "1-3,2" fails with slave
// 2 given twice.
std::optional<std::vector<int>> parse_slaves(const std::string& text, std::string* error) {
  std::vector<int> slaves;
  std::istringstream items(text);
  // getline drops a trailing empty item but not an inner one: "1," gives just 1, while "1,,2"
  // yields an empty item that fails as not a whole number.
  for (std::string item; std::getline(items, item, ',');) {
    const std::size_t dash = item.find('-', 1);
    const std::string first_text = item.substr(0, dash);
    const std::string last_text = dash == std::string::npos ? first_text : item.substr(dash + 1);
    for (const std::string& part : {first_text, last_text}) {
      const std::string why = slave_error(part);
      if (!why.empty()) {
        if (error) *error = "slave " + why;
        return std::nullopt;
      }
    }
    const int first = static_cast<int>(whole_value(first_text));
    const int last = static_cast<int>(whole_value(last_text));
    if (last < first) {
      if (error) *error = "'" + item + "' runs backwards";
      return std::nullopt;
    }
    for (int slave = first; slave <= last; ++slave) {
      if (std::find(slaves.begin(), slaves.end(), slave) != slaves.end()) {
        if (error) *error = "slave " + std::to_string(slave) + " given twice";
        return std::nullopt;
      }
      slaves.push_back(slave);
    }
  }
  // Reached only for empty text: every item, even an empty one, either adds an address or fails
  // above.
  if (slaves.empty()) {
    if (error) *error = "'" + text + "' names no slave";
    return std::nullopt;
  }
  return slaves;
}

// The defaults shown in help are read from settings and slaves' owner at registration, so settings
// must already hold the defaults when this is called.
void add_line_options(CLI::App& app, PortSettings& settings, std::vector<int>& slaves, const std::string& slave_help) {
  const auto options = add_settings(app, kPortSettings, settings);
  options[0]->default_str(std::to_string(settings.baud));
  options[1]->default_str(std::string(1, settings.parity));
  options[2]->default_str(std::to_string(settings.data_bits));
  options[3]->default_str(std::to_string(settings.stop_bits));
  // The first --slave replaces the default; later ones add to it.
  auto given = std::make_shared<bool>(false);
  // given lives in a shared_ptr because the callback is stored by value in the app and runs after
  // this function has returned.
  app.add_option_function<std::vector<std::string>>(
         "--slave",
         [&slaves, given](const std::vector<std::string>& args) {
           // Only the first call clears the default list. Duplicates are then checked against
           // everything given so far across all --slave uses, so --slave 1-3 --slave 3 fails on
           // slave 3.
           if (!*given) slaves.clear();
           *given = true;
           for (const std::string& arg : args) {
             // The check has already accepted each argument; an empty optional would add nothing.
             for (int slave : parse_slaves(arg).value_or(std::vector<int>{})) {
               if (std::find(slaves.begin(), slaves.end(), slave) != slaves.end())
                 throw CLI::ValidationError("--slave", "slave " + std::to_string(slave) + " given twice");
               slaves.push_back(slave);
             }
           }
         },
         slave_help + ": 1,2,5 or 1-5,7")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::string error;
            // Each argument is checked on its own here; duplicates across arguments are caught in
            // the callback above.
            return parse_slaves(text, &error) ? std::string() : error;
          },
          "IDS", "slaves"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// capture_default_str shows turnaround_ms's value at registration as the default in help;
// NonNegativeNumber refuses negative values.
CLI::Option* add_pace_option(CLI::App& app, const std::string& name, double& turnaround_ms, const std::string& scope) {
  return app
      .add_option(name, turnaround_ms,
                  scope +
                      ": send each reply at the rate of --baud, --parity and --stop-bits, its first byte this many ms "
                      "after the request (at least the 3.5-character silence)")
      ->expected(0, 1)
      ->check(CLI::NonNegativeNumber.description("MS"))
      ->capture_default_str();
}

}  // namespace line
