/*
 * Reads a site file's JSON into Options, gathering every finding instead of stopping at the first,
 * then failing with the first error. SiteReader walks the document through tables of Field, each
 * key paired with a lambda that checks its value, reports at that value's place, and stores it.
 * The settings tables of other modules (port, bus, poll, RS-485, energy, Modbus TCP) become Fields
 * through settings(), so their own check and apply decide what a value means. A site of one line
 * is spread into Options' single-line members, where the command line may still change it, while
 * several lines go into site_lines whole. Meter names and unit ids are checked against the whole
 * site through state kept in the reader, and several_lines_ must be set before any meter's "unit"
 * is read.
 */
#include "runner/config/site_config.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include <json/writer.h>

#include "line/line_options.h"
#include "runner/config/alarm_config.h"
#include "runner/core/gateway_name.h"
#include "runner/core/json_check.h"
#include "runner/core/log_line.h"
#include "runner/core/runner_error.h"
#include "runner/energy/tariffs.h"
#include "runner/meter/device_settings.h"
#include "runner/stages/energy_settings.h"

namespace runner {

namespace {

// A site file's value as the text a setting's check reads, or why it is not
// of the setting's type.
std::optional<std::string> setting_text(const Json::Value& value, line::SettingType type, std::string* error) {
  // The returned text is what the setting's check and apply parse, so each JSON type maps to one
  // spelling; on a type mismatch only *error is set.
  switch (type) {
    case line::SettingType::kWhole:
      if (value.isIntegral())
        return value.isUInt64() ? std::to_string(value.asUInt64()) : std::to_string(value.asInt64());
      // A double with no fraction, such as 9600.0, passes as "9600"; the bound keeps the cast to
      // long long exact and in range, so 1e15 and above are refused.
      if (value.isDouble() && std::isfinite(value.asDouble()) && std::floor(value.asDouble()) == value.asDouble() &&
          std::fabs(value.asDouble()) < 1e15) {
        return std::to_string(static_cast<long long>(value.asDouble()));
      }
      *error = "must be a whole number, not " + std::string(json_type_words(value));
      return std::nullopt;
    case line::SettingType::kNumber:
      if (value.isNumeric()) {
        char text[32];
        // Seventeen significant digits bring any double back unchanged when parsed, e.g. 0.1
        // becomes "0.10000000000000001".
        std::snprintf(text, sizeof text, "%.17g", value.asDouble());
        return std::string(text);
      }
      *error = "must be a number, not " + std::string(json_type_words(value));
      return std::nullopt;
    case line::SettingType::kText:
      if (value.isString()) return value.asString();
      *error = "must be a string, not " + std::string(json_type_words(value));
      return std::nullopt;
    case line::SettingType::kFlag:
      if (value.isBool()) return std::string(value.asBool() ? "true" : "false");
      *error = "must be true or false, not " + std::string(json_type_words(value));
      return std::nullopt;
  }
  return std::nullopt;
}

// One key of an object: what it must hold and where it goes.
struct Field {
  // Matched exactly against an object's member name.
  const char* key;
  // Reports its own findings; the caller neither learns of failure nor stops.
  std::function<void(const Json::Value& value, const JsonPlace& at)> take;
};

// Writes into the Options it was given as each key is read, so a file that later fails may already
// have changed some of them.
class SiteReader {
 public:
  SiteReader(const std::string& path, const std::string& text, Options& options)
      : root_(&path, &text), options_(options) {}

  // The named keys come first and the energy table's keys are appended, so all of them are
  // top-level keys of the site file.
  void read(const Json::Value& site) {
    std::vector<Field> known{
        {"lines", [this](const Json::Value& v, const JsonPlace& at) { lines(v, at); }},
        {"modbus_tcp",
         [this](const Json::Value& v, const JsonPlace& at) {
           std::vector<Field> modbus_tcp_known;
           // Only the Modbus TCP table's keys are allowed inside "modbus_tcp", and each one is
           // applied straight onto options_.modbus_tcp.
           settings(modbus_tcp::kModbusTcpSettings, options_.modbus_tcp, &modbus_tcp_known);
           fields(v, at, modbus_tcp_known);
         }},
        {"alarms", [this](const Json::Value& v,
                          const JsonPlace& at) { options_.alarms.site = read_site_alarms(v, at, findings_); }},
        {"tariffs", [this](const Json::Value& v, const JsonPlace& at) { tariffs(v, at); }},
        {"gateway", [this](const Json::Value& v, const JsonPlace& at) {
           std::string name;
           // A value that is not a string has already been reported by text().
           if (!text(v, at, &name)) return;
           const std::string error = gateway_name_error(name);
           if (!error.empty()) {
             findings_.error(at, v, error);
             return;
           }
           options_.mqtt.gateway = name;
         }}};
    settings(kEnergySettings, options_.energy, &known);
    fields(site, root_, known);
    // Checked after every present key has been read, so a file without "lines" still has its other
    // keys checked.
    if (!site.isMember("lines")) findings_.error(root_, site, "\"lines\" is missing");
  }

  JsonFindings& findings() { return findings_; }

 private:
  // Every member is visited even after an error; a non-object gets one finding and none of its
  // keys are read.
  void fields(const Json::Value& object, const JsonPlace& at, const std::vector<Field>& known) {
    if (!object.isObject()) {
      findings_.error(at, object, "must be an object, not " + std::string(json_type_words(object)));
      return;
    }
    for (const std::string& key : object.getMemberNames()) {
      const Field* field = nullptr;
      // No break: if two Fields share a key, the last one in the table wins.
      for (const Field& f : known) {
        if (key == f.key) field = &f;
      }
      if (!field) {
        std::string keys;
        // The message lists the allowed keys in table order, e.g. "unknown key (known here: name,
        // port, ...)".
        for (const Field& f : known) keys += (keys.empty() ? "" : ", ") + std::string(f.key);
        findings_.error(at.key(key), object[key], "unknown key (known here: " + keys + ")");
        continue;
      }
      field->take(object[key], at.key(key));
    }
  }

  // Nothing simulated passes for a meter: a line without a port (a forgotten
  // key, an unset variable) is no simulated line unless it says so.
  static std::string port_missing(const Json::Value& v, const SiteLine& line) {
    if (line.simulated || !line.settings.port.empty()) return "";
    return std::string(v.isObject() && v.isMember("port") ? "\"port\" is empty" : "\"port\" is missing") +
           "; a line without a port is simulated only with \"simulated\": true";
  }

  // A meter's name is its identity in every output: not empty, no control
  // characters, and no other meter of the site named alike.
  void meter_name(const Json::Value& v, const JsonPlace& at, std::string* out) {
    if (!text(v, at, out)) return;
    if (out->empty()) {
      findings_.error(at, v, "a meter's name must not be empty (leave \"name\" out for none)");
      return;
    }
    for (const char c : *out) {
      // Only bytes below 0x20 and DEL are refused; the unsigned cast lets bytes of 0x80 and above,
      // as in UTF-8 names, through.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        findings_.error(at, v, "a meter's name must not hold control characters");
        return;
      }
    }
    const std::string place = at.prefix(v);
    // The place's prefix ends in a two-character separator that is cut off before it is stored for
    // the "first at" message.
    const auto [first, fresh] = names_.emplace(*out, place.substr(0, place.size() - 2));
    if (!fresh) findings_.error(at, v, "meter name \"" + *out + "\" is given twice (first at " + first->second + ")");
  }

  // A key of one of a module's settings tables.
  template <class Target, std::size_t N>
  void setting(const line::Setting<Target> (&table)[N], const char* key, Target& target, std::vector<Field>* fields) {
    // A key the table lacks adds no Field, so the object's key stays unknown.
    const line::Setting<Target>* found = line::find_setting(table, key);
    if (!found) return;
    // target is captured by reference, so it must outlive the reading of these fields; apply runs
    // only after both the type conversion and the setting's check succeed, so a bad value leaves
    // target as it was.
    fields->push_back({found->key, [this, found, &target](const Json::Value& x, const JsonPlace& p) {
                         std::string error;
                         const std::optional<std::string> text = setting_text(x, found->type, &error);
                         if (text) error = found->check(*text);
                         if (!error.empty()) {
                           findings_.error(p, x, error);
                           return;
                         }
                         found->apply(target, *text);
                       }});
  }

  template <class Target, std::size_t N>
  void settings(const line::Setting<Target> (&table)[N], Target& target, std::vector<Field>* fields) {
    for (const line::Setting<Target>& s : table) {
      // Entries with an empty key are skipped and never become site-file keys.
      if (*s.key != '\0') setting(table, s.key, target, fields);
    }
  }

  bool whole(const Json::Value& v, const JsonPlace& at, long long min, long long max, int* out) {
    if (!v.isIntegral() && !(v.isDouble() && std::floor(v.asDouble()) == v.asDouble() && std::isfinite(v.asDouble()))) {
      findings_.error(at, v, "must be a whole number, not " + std::string(json_type_words(v)));
      return false;
    }
    const double value = v.asDouble();
    if (value < static_cast<double>(min) || value > static_cast<double>(max)) {
      findings_.error(at, v,
                      (v.isIntegral() ? std::to_string(v.asInt64()) : Json::valueToString(value)) +
                          " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
      return false;
    }
    *out = static_cast<int>(value);
    return true;
  }

  // On a type mismatch *out is left unchanged.
  bool text(const Json::Value& v, const JsonPlace& at, std::string* out) {
    if (!v.isString()) {
      findings_.error(at, v, "must be a string, not " + std::string(json_type_words(v)));
      return false;
    }
    *out = v.asString();
    return true;
  }

  // Time-of-use tariffs for reports (runner/energy/tariffs.h).
  void tariffs(const Json::Value& v, const JsonPlace& at) {
    std::vector<energy::JsonError> errors;
    // Tariff errors come back as paths with byte offsets rather than JsonFindings, so each is
    // turned into a finding here.
    energy::TariffTable table = energy::parse_tariffs(v, at.path(), errors);
    for (const energy::JsonError& error : errors) {
      Json::Value located;  // where the finding is, for its line number
      // A one-byte offset range lets root_.prefix give the finding its line number; a negative
      // offset means no location is known.
      if (error.offset >= 0) {
        located.setOffsetStart(error.offset);
        located.setOffsetLimit(error.offset + 1);
      }
      findings_.errors.push_back(root_.prefix(located) + error.path + ": " + error.message);
    }
    // A table with any error is dropped whole, leaving options_.tariffs as it was.
    if (errors.empty()) options_.tariffs = std::move(table);
  }

  void lines(const Json::Value& v, const JsonPlace& at) {
    if (!v.isArray() || v.empty()) {
      findings_.error(at, v, "must be an array of one or more lines, not " + std::string(json_type_words(v)));
      return;
    }
    std::vector<SiteLine> read(v.size());
    // Set before any line is read, because unit() refuses "unit" on a site of one line.
    several_lines_ = v.size() > 1;
    std::set<std::string> names;
    std::set<std::string> ports;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const JsonPlace place = at.index(i);
      line(v[i], place, read[i]);
      // Several lines are told apart by name; one keeps the name it has.
      if (read[i].name.empty() && v.size() > 1) read[i].name = "line" + std::to_string(i + 1);
      if (!read[i].name.empty() && !names.insert(read[i].name).second)
        findings_.error(place.key("name"), v[i]["name"], "line \"" + read[i].name + "\" is named twice");
      const std::string& port = read[i].settings.port;
      // Empty ports are not compared here; a missing port is judged separately below.
      if (!port.empty() && !ports.insert(port).second)
        findings_.error(place.key("port"), v[i]["port"], "port " + port + " is given to two lines");
    }
    // With several lines a missing port is an error at once, since no command-line port can serve
    // them all.
    if (read.size() > 1) {
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        const std::string why = port_missing(v[i], read[i]);
        if (!why.empty()) findings_.error(at.index(i), v[i], why);
      }
      for (const SiteLine& line : read) {
        for (const auto& [slave, meter] : line.meters) {
          // Unit ids are gathered only after every line has its final name, the defaulted ones
          // included.
          if (meter.unit != 0) options_.modbus_tcp.units.push_back({line.name, slave, meter.unit});
        }
      }
      options_.site_lines = std::move(read);
      return;
    }
    // One line: the command line may give its port.
    if (!read.front().simulated && read.front().settings.port.empty()) {
      options_.site_port_missing = root_.prefix(v[0]) + "lines[0]: " + port_missing(v[0], read.front());
    }
    SiteLine& only = read.front();
    options_.line = only.settings;
    options_.line_name = only.name;
    if (only.interval_s) options_.poll.interval_s = *only.interval_s;
    if (only.skip_after) options_.poll.skip_after = *only.skip_after;
    // When no meter was read, slaves and site_meters keep their earlier values, the default slave
    // 1 among them.
    if (!only.slaves.empty()) {
      options_.slaves = only.slaves;
      options_.site_meters = only.meters;
    }
    if (only.common_settings) options_.common_settings = only.common_settings;
    // Assigned even when absent, so a line without "alarms" leaves none.
    options_.alarms.line = only.alarms;
  }

  // Keys are read into site_line.settings and a local PollPlan; the plan's values are copied out
  // only for keys the object actually holds.
  void line(const Json::Value& v, const JsonPlace& at, SiteLine& site_line) {
    LineSettings& line = site_line.settings;
    std::vector<Field> known{
        {"name", [this, &site_line](const Json::Value& x, const JsonPlace& p) { text(x, p, &site_line.name); }},
        {"port", [this, &line](const Json::Value& x, const JsonPlace& p) { text(x, p, &line.port); }},
    };
    // LineSettings is used through its PortSettings base here, so only the port table's keys apply
    // to that part.
    settings(line::kPortSettings, static_cast<line::PortSettings&>(line), &known);
    settings(kBusSettings, line, &known);
    PollPlan plan;
    settings(kPollSettings, plan, &known);
    known.push_back({"rs485", [this, &line](const Json::Value& x, const JsonPlace& p) {
                       // Starts from default RS-485 settings and is assigned to the line even if
                       // some of its keys were refused.
                       Rs485Settings rs485;
                       std::vector<Field> rs485_fields;
                       settings(kRs485Settings, rs485, &rs485_fields);
                       fields(x, p, rs485_fields);
                       line.rs485 = rs485;
                     }});
    known.push_back({"settings", [this, &site_line](const Json::Value& x, const JsonPlace& p) {
                       check_device_settings(x, p, findings_);
                       // Kept as raw JSON after the check, whatever the check found; the meters
                       // without settings of their own use it.
                       site_line.common_settings = x;
                     }});
    known.push_back(
        {"meters", [this, &site_line](const Json::Value& x, const JsonPlace& p) { meters(x, p, site_line); }});
    known.push_back({"simulated", [this, &site_line](const Json::Value& x, const JsonPlace& p) {
                       if (!x.isBool()) {
                         findings_.error(p, x, "must be true or false, not " + std::string(json_type_words(x)));
                         return;
                       }
                       site_line.simulated = x.asBool();
                     }});
    known.push_back({"alarms", [this, &site_line](const Json::Value& x, const JsonPlace& p) {
                       site_line.alarms = read_site_alarms(x, p, findings_);
                     }});
    fields(v, at, known);
    // Nothing simulated passes for a meter: a line without a port (a
    // forgotten key, an unset variable) is no simulated line unless it says so.
    if (v.isObject() && site_line.simulated && !line.port.empty()) {
      findings_.error(at.key("simulated"), v["simulated"], "a simulated line has no \"port\"");
    }
    if (v.isObject() && v.isMember("interval_s") && findings_.errors.empty()) site_line.interval_s = plan.interval_s;
    if (v.isObject() && v.isMember("skip_after") && findings_.errors.empty()) site_line.skip_after = plan.skip_after;
    if (v.isObject() && !v.isMember("meters")) findings_.error(at, v, "\"meters\" is missing");
  }

  // seen is local to the line, so the same slave id may appear on two lines but not twice on one.
  void meters(const Json::Value& v, const JsonPlace& at, SiteLine& site_line) {
    if (!v.isArray() || v.empty()) {
      findings_.error(at, v, "must be an array of one or more meters");
      return;
    }
    std::set<int> seen;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const JsonPlace place = at.index(i);
      SiteMeter meter;
      bool has_slave = false;
      fields(v[i], place,
             {
                 {"slave",
                  [&](const Json::Value& x, const JsonPlace& p) {
                    std::string error;
                    const std::optional<std::string> text = setting_text(x, line::SettingType::kWhole, &error);
                    // The whole number is checked by line::slave_error before whole_value converts
                    // it.
                    if (text) error = line::slave_error(*text);
                    if (!error.empty()) {
                      findings_.error(p, x, error);
                      return;
                    }
                    meter.slave = static_cast<int>(line::whole_value(*text));
                    has_slave = true;
                    // The second meter with a slave id is reported and dropped, while the first
                    // one is kept.
                    if (!seen.insert(meter.slave).second) {
                      findings_.error(p, x, "slave " + std::to_string(meter.slave) + " is given twice");
                      has_slave = false;
                    }
                  }},
                 {"name", [&](const Json::Value& x, const JsonPlace& p) { meter_name(x, p, &meter.name); }},
                 {"unit", [&](const Json::Value& x, const JsonPlace& p) { unit(x, p, &meter.unit); }},
                 {"settings",
                  [&](const Json::Value& x, const JsonPlace& p) {
                    check_device_settings(x, p, findings_);
                    meter.settings = x;
                  }},
                 {"alarms",
                  [&](const Json::Value& x, const JsonPlace& p) { meter.alarms = read_site_alarms(x, p, findings_); }},
             });
      if (v[i].isObject() && !v[i].isMember("slave")) findings_.error(place, v[i], "\"slave\" is missing");
      // A meter whose slave is missing, refused or duplicated is left out, so slaves keeps array
      // order for the meters that were read.
      if (!has_slave) continue;
      site_line.slaves.push_back(meter.slave);
      site_line.meters[meter.slave] = meter;
    }
  }

  // A meter's Modbus TCP unit id: with several lines, each once in the site.
  void unit(const Json::Value& v, const JsonPlace& at, int* out) {
    // On a site of one line the meter's unit stays 0, meaning none.
    if (!several_lines_) {
      findings_.error(at, v, "\"unit\" is for sites of several lines; with one line a meter's unit id is its slave id");
      return;
    }
    std::string error;
    const std::optional<std::string> text = setting_text(v, line::SettingType::kWhole, &error);
    if (text) error = modbus_tcp::unit_error(*text);
    if (!error.empty()) {
      findings_.error(at, v, error);
      return;
    }
    const int unit = static_cast<int>(line::whole_value(*text));
    std::string place = at.prefix(v);
    place.resize(place.size() - 2);  // its ": "
    // unit_places_ spans the whole site, so a unit id may be given only once across all lines; a
    // repeat leaves *out at 0.
    const auto [first, fresh] = unit_places_.emplace(unit, place);
    if (!fresh) {
      findings_.error(at, v, "unit " + std::to_string(unit) + " is given twice (also at " + first->second + ")");
      return;
    }
    *out = unit;
  }

  // The place of the whole file, made from the path and text the reader was given; findings get
  // their prefix from it.
  JsonPlace root_;
  Options& options_;
  JsonFindings findings_;
  std::map<std::string, std::string> names_;  // meter names given so far, with their places
  bool several_lines_ = false;
  std::map<int, std::string> unit_places_;  // where each unit id was given
};

}  // namespace

// Warnings go to err even when an error follows; only the first error is thrown, and Options may
// already hold part of the file by then.
void apply_site_config(const std::string& path, Options& options, std::ostream& err) {
  std::string text;
  const Json::Value site = read_json_file(path, "site file", &text);
  SiteReader reader(path, text, options);
  reader.read(site);
  for (const std::string& warning : reader.findings().warnings) note(err) << warning << std::endl;
  if (!reader.findings().errors.empty()) throw RunnerError(reader.findings().errors.front());
}

}  // namespace runner
