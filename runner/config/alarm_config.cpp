/*
 * Works out each meter's alarm settings by layering objects: the defaults, the site's "alarms"
 * object, the --nominal-voltage value, the line's object, then the meter's own, with each later
 * one replacing the keys it names. chain_of picks the objects that apply to one meter, settings_of
 * applies them in that order and checks the result, and place_of turns the first refused key into
 * a message naming where that key was given. read_site_alarms checks each object as the site file
 * is read and records the place of every key. finish_alarm_options checks every polled meter once
 * after parsing, and alarm_settings_of builds the settings through the same chain and order.
 */
#include "runner/config/alarm_config.h"

#include <CLI/CLI.hpp>

#include "runner/alarms/settings_json.h"
#include "runner/config/options.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

constexpr char kAlarmsOption[] = "--alarms";
constexpr char kNominalOption[] = "--nominal-voltage";
constexpr char kNominalKey[] = "nominal_voltage_v";

// The "alarms" objects a meter's settings come from, the site's first.
struct Chain {
  // A null member means that level has no "alarms" object, and nothing is applied for it.
  const SiteAlarms* site = nullptr;
  const SiteAlarms* line = nullptr;
  const SiteAlarms* meter = nullptr;
};

// The pointer points into the optional, so every Chain built from Options is only good while those
// Options live and are not changed.
const SiteAlarms* pointer(const std::optional<SiteAlarms>& alarms) {
  return alarms ? &*alarms : nullptr;
}

// Null both for a slave the site file does not list and for a listed meter without an "alarms"
// object.
const SiteAlarms* meter_alarms(const std::map<int, SiteMeter>& meters, int slave) {
  const auto found = meters.find(slave);
  return found == meters.end() ? nullptr : pointer(found->second.alarms);
}

// A site file of several lines names each line; one line's meters are the
// options' own, whatever name the line is polled under.
Chain chain_of(const Options& options, const std::string& line_name, int slave) {
  // The site's object applies to every meter, whatever its line.
  Chain chain{pointer(options.alarms.site)};
  // No named lines: the options' own line object and meter map apply, and `line_name` is not
  // looked at, so callers may pass "".
  if (options.site_lines.empty()) {
    chain.line = pointer(options.alarms.line);
    chain.meter = meter_alarms(options.site_meters, slave);
    return chain;
  }
  // A name that matches no line leaves the line and the meter null, so only the site's object
  // applies.
  for (const SiteLine& line : options.site_lines) {
    if (line.name != line_name) continue;
    chain.line = pointer(line.alarms);
    chain.meter = meter_alarms(line.meters, slave);
  }
  return chain;
}

// Where a setting refused by check_alarm_settings() was given: the key in
// the most particular object that has it, the option, or the object it
// would go in; for a meter without any, the meter.
std::string place_of(const Chain& chain, const AlarmOptions& options, const std::string& key,
                     const std::string& meter) {
  // The meter's key wins over the line's and the site's because settings_of applies it last, so
  // the search goes deepest first.
  const SiteAlarms* deepest_first[] = {chain.meter, chain.line, chain.site};
  for (const SiteAlarms* alarms : deepest_first) {
    if (!alarms) continue;
    const auto found = alarms->key_places.find(key);
    if (found != alarms->key_places.end()) return found->second;
  }
  if (key == kNominalKey && options.nominal_voltage_v) return std::string(kNominalOption) + ": ";
  // No object has the key: name the most particular object there is, where the key would be
  // written.
  for (const SiteAlarms* alarms : deepest_first) {
    if (alarms) return alarms->place + key + ": ";
  }
  // No object at all, so the defaults or --alarms gave the value; e.g. with --alarms and key
  // "raise_s" the message starts "--alarms: ", then the label, then "raise_s: ".
  return (options.requested ? std::string(kAlarmsOption) + ": " : std::string()) + meter + ": " + key + ": ";
}

void apply(const SiteAlarms* alarms, alarms::AlarmSettings* settings) {
  // Checked when the site file was read.
  if (alarms) alarms::apply_alarm_settings(alarms->object, settings);
}

// The settings of the meter `label` names, or the first error in them.
alarms::AlarmSettings settings_of(const AlarmOptions& options, const Chain& chain, const std::string& label,
                                  std::string* error) {
  // Starts from the AlarmSettings defaults; each apply() replaces only the keys its object names.
  alarms::AlarmSettings settings;
  apply(chain.site, &settings);
  // Placed between the site and the line, so the option replaces the site's voltage while a line
  // or meter object may still set its own.
  if (options.nominal_voltage_v) settings.nominal_voltage_v = options.nominal_voltage_v;
  apply(chain.line, &settings);
  apply(chain.meter, &settings);
  // Only the first error becomes the message; the settings are returned even when refused, and
  // callers look at `*error`.
  const std::vector<alarms::SettingError> errors = alarms::check_alarm_settings(settings);
  if (!errors.empty()) {
    const alarms::SettingError& first = errors.front();
    *error = place_of(chain, options, first.key, label) + first.message;
    if (first.key == kNominalKey) *error += " (" + std::string(kNominalOption) + " V for the whole site)";
  }
  return settings;
}

// Any "alarms" object, at any level of a one-line or a many-line site file, turns the alarms on
// without --alarms.
bool any_site_alarms(const Options& options) {
  if (options.alarms.site || options.alarms.line) return true;
  for (const auto& [slave, meter] : options.site_meters) {
    if (meter.alarms) return true;
  }
  for (const SiteLine& line : options.site_lines) {
    if (line.alarms) return true;
    for (const auto& [slave, meter] : line.meters) {
      if (meter.alarms) return true;
    }
  }
  return false;
}

const alarms::SettingDescriptor& descriptor(const char* key) {
  for (const alarms::SettingDescriptor& row : alarms::alarm_setting_descriptors()) {
    if (std::string(row.key) == key) return row;
  }
  // Reached only when the descriptor table lacks a key this file names, which no input can cause.
  throw std::logic_error(std::string("no alarm setting ") + key);
}

}  // namespace

void add_alarm_options(CLI::App& app, AlarmOptions* options) {
  app.add_flag(kAlarmsOption, options->requested,
               "judge every round for power-quality alarms (docs/alarms.md); the voltage alarms need "
               "--nominal-voltage");
  // The option's range comes from the same descriptor the site file's key is checked against, so
  // both accept the same voltages.
  const alarms::SettingDescriptor& nominal = descriptor(kNominalKey);
  app.add_option_function<double>(
         kNominalOption, [options](double volts) { options->nominal_voltage_v = volts; },
         "the supply's nominal phase-to-neutral voltage for the alarms (230, 220, 120, ...; a PT's primary side)")
      ->check(CLI::Range(nominal.min, nominal.max));
}

std::optional<SiteAlarms> read_site_alarms(const Json::Value& value, const JsonPlace& at, JsonFindings& findings) {
  // Applied to a throwaway value only to collect the errors; the object itself is kept and applied
  // again per meter.
  alarms::AlarmSettings scratch;
  const std::vector<alarms::SettingError> errors = alarms::apply_alarm_settings(value, &scratch);
  for (const alarms::SettingError& error : errors) {
    // An error without a key is about the object as a whole, so it is reported at the object's own
    // place.
    if (error.key.empty()) {
      findings.error(at, value, error.message);
    } else {
      findings.error(at.key(error.key), value[error.key], error.message);
    }
  }
  // Any error drops the whole object; the findings hold every error, not just the first.
  if (!errors.empty()) return std::nullopt;
  SiteAlarms alarms{value, at.prefix(value), {}};
  // Each member's place is recorded for place_of(), so a message can point at the exact key.
  for (const std::string& key : value.getMemberNames()) alarms.key_places[key] = at.key(key).prefix(value[key]);
  return alarms;
}

std::string finish_alarm_options(Options& options) {
  AlarmOptions& alarms = options.alarms;
  alarms.on = alarms.requested || any_site_alarms(options);
  // --nominal-voltage is refused when no alarms are on, rather than ignored.
  if (!alarms.on) {
    return alarms.nominal_voltage_v ? std::string(kNominalOption) + ": the alarms are off; give " + kAlarmsOption +
                                          " (or an \"alarms\" object in the site file)"
                                    : std::string();
  }
  // Only polling uses the alarms; the other commands skip the per-meter check.
  if (options.command != Command::kPoll) return "";
  std::string error;
  // One line: its name is not used by chain_of, so "" stands for it and the label comes from the
  // slave alone.
  if (options.site_lines.empty()) {
    for (int slave : options.slaves) {
      settings_of(alarms, chain_of(options, "", slave), slave_label(slave), &error);
      if (!error.empty()) return error;
    }
    return "";
  }
  for (const SiteLine& line : options.site_lines) {
    for (int slave : line.slaves) {
      // Built only for its label, so the message names the meter as the rest of the runner does.
      const MeterIdentity meter{line.name, slave, "", true, 0};
      settings_of(alarms, chain_of(options, line.name, slave), meter.label(), &error);
      if (!error.empty()) return error;
    }
  }
  return "";
}

std::vector<alarms::AlarmSettings> alarm_settings_of(const Options& options, const std::vector<MeterIdentity>& meters) {
  std::vector<alarms::AlarmSettings> settings;
  settings.reserve(meters.size());
  for (const MeterIdentity& meter : meters) {
    std::string error;
    // Same chain and order as finish_alarm_options, so meters it let through give the same
    // settings here.
    settings.push_back(settings_of(options.alarms, chain_of(options, meter.line, meter.slave), meter.label(), &error));
    if (!error.empty()) throw RunnerError(error);
  }
  return settings;
}

}  // namespace runner
