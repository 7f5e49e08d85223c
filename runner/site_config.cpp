/*
 * Reads a site file into Options. Each object's keys are checked against a table of known fields,
 * and each field's handler checks its value and stores it into a SiteLine, LineSettings or
 * SiteMeter. Problems are recorded with their place instead of stopping the read, so one pass
 * finds them all. apply_site_config then prints warnings and throws on the first error; one line
 * fills Options' single-line fields, several go into site_lines.
 */
#include "runner/site_config.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <set>

#include <json/writer.h>

#include "runner/json_check.h"
#include "runner/log_line.h"
#include "runner/runner_error.h"
#include "line/serial_rates.h"
#include "runner/settings.h"

namespace runner {

namespace {

// One key of an object: what it must hold and where it goes.
struct Field {
  const char* key;
  // Called with the key's value and its place; it records its own findings and stores what it
  // accepts.
  std::function<void(const Json::Value& value, const JsonPlace& at)> take;
};

class SiteReader {
 public:
  // root_ keeps the addresses of path and text, so both must outlive the reader.
  SiteReader(const std::string& path, const std::string& text, Options& options)
      : root_(&path, &text), options_(options) {}

  void read(const Json::Value& site) {
    fields(site, root_,
           {{"lines", [this](const Json::Value& v, const JsonPlace& at) { lines(v, at); }}});
    // Checked after the members, so any unknown top-level key is the earlier finding.
    if (!site.isMember("lines")) findings_.error(root_, site, "\"lines\" is missing");
  }

  JsonFindings& findings() { return findings_; }

 private:
  void fields(const Json::Value& object, const JsonPlace& at, const std::vector<Field>& known) {
    if (!object.isObject()) {
      // A non-object gets this one finding, and its members are not read.
      findings_.error(at, object, "must be an object, not " + std::string(json_type_words(object)));
      return;
    }
    for (const std::string& key : object.getMemberNames()) {
      const Field* field = nullptr;
      for (const Field& f : known) {
        if (key == f.key) field = &f;
      }
      if (!field) {
        std::string keys;
        for (const Field& f : known) keys += (keys.empty() ? "" : ", ") + std::string(f.key);
        // Unknown keys are errors, not skipped: e.g. "cts" under rs485 gives "unknown key (known
        // here: rts, delay_us)".
        findings_.error(at.key(key), object[key], "unknown key (known here: " + keys + ")");
        continue;
      }
      field->take(object[key], at.key(key));
    }
  }

  bool whole(const Json::Value& v, const JsonPlace& at, long long min, long long max, int* out) {
    // Accepts an integer, or a finite double with no fraction: 9600.0 passes as 9600, while 2.5
    // and non-numbers fail.
    if (!v.isIntegral() && !(v.isDouble() && std::floor(v.asDouble()) == v.asDouble() && std::isfinite(v.asDouble()))) {
      findings_.error(at, v, "must be a whole number, not " + std::string(json_type_words(v)));
      return false;
    }
    const double value = v.asDouble();
    // Compared as double so that huge values are caught before the cast to int; e.g. baud 5000000
    // gives "5000000 is out of range (1 to 4000000)".
    if (value < static_cast<double>(min) || value > static_cast<double>(max)) {
      findings_.error(at, v, (v.isIntegral() ? std::to_string(v.asInt64()) : Json::valueToString(value)) + " is out of range (" + std::to_string(min) + " to " +
                                 std::to_string(max) + ")");
      return false;
    }
    *out = static_cast<int>(value);
    // The target is written only on success, so a rejected value leaves the field as it was.
    return true;
  }

  bool text(const Json::Value& v, const JsonPlace& at, std::string* out) {
    if (!v.isString()) {
      findings_.error(at, v, "must be a string, not " + std::string(json_type_words(v)));
      return false;
    }
    *out = v.asString();
    return true;
  }

  void lines(const Json::Value& v, const JsonPlace& at) {
    if (!v.isArray() || v.empty()) {
      findings_.error(at, v, "must be an array of one or more lines, not " + std::string(json_type_words(v)));
      return;
    }
    std::vector<SiteLine> read(v.size());
    std::set<std::string> names;
    std::set<std::string> ports;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const JsonPlace place = at.index(i);
      line(v[i], place, read[i]);
      // Several lines are told apart by name; one keeps the name it has.
      if (read[i].name.empty() && v.size() > 1) read[i].name = "line" + std::to_string(i + 1);
      // Names are checked after the default is filled in, so a line named "line2" clashes with an
      // unnamed second line that defaults to "line2".
      if (!read[i].name.empty() && !names.insert(read[i].name).second)
        findings_.error(place.key("name"), v[i]["name"], "line \"" + read[i].name + "\" is named twice");
      const std::string& port = read[i].settings.port;
      // An empty or missing port is not checked for duplicates.
      if (!port.empty() && !ports.insert(port).second)
        findings_.error(place.key("port"), v[i]["port"], "port " + port + " is given to two lines");
    }
    // With several lines the whole list goes to site_lines, and the single-line fields are left as
    // they were.
    if (read.size() > 1) {
      options_.site_lines = std::move(read);
      return;
    }
    SiteLine& only = read.front();
    options_.line = only.settings;
    options_.line_name = only.name;
    // Only keys the line gave override Options; otherwise interval and common settings keep their
    // earlier values.
    if (only.interval_s) options_.interval_s = *only.interval_s;
    // Slaves and meters are replaced together, and only when at least one meter had a valid slave.
    if (!only.slaves.empty()) {
      options_.slaves = only.slaves;
      options_.site_meters = only.meters;
    }
    if (only.common_settings) options_.common_settings = only.common_settings;
  }

  void line(const Json::Value& v, const JsonPlace& at, SiteLine& site_line) {
    LineSettings& line = site_line.settings;
    fields(v, at,
           {
               {"name", [this, &site_line](const Json::Value& x, const JsonPlace& p) { text(x, p, &site_line.name); }},
               {"port", [this, &line](const Json::Value& x, const JsonPlace& p) { text(x, p, &line.port); }},
               {"baud",
                [this, &line](const Json::Value& x, const JsonPlace& p) {
                  int baud = 0;
                  if (!whole(x, p, 1, 4000000, &baud)) return;
                  // Being within range is not enough: the rate must also be one of the standard
                  // rates.
                  if (!line::is_standard_baud(baud)) {
                    findings_.error(p, x, std::to_string(baud) + " is not a standard rate (" +
                                              line::standard_bauds_text() + ")");
                    return;
                  }
                  line.baud = baud;
                }},
               {"parity",
                [this, &line](const Json::Value& x, const JsonPlace& p) {
                  std::string parity;
                  if (!text(x, p, &parity)) return;
                  if (parity != "N" && parity != "E" && parity != "O") {
                    findings_.error(p, x, "\"" + parity + "\" is not a parity (N, E or O)");
                    return;
                  }
                  line.parity = parity[0];
                }},
               {"data_bits", [this, &line](const Json::Value& x, const JsonPlace& p) { whole(x, p, 5, 8, &line.data_bits); }},
               {"stop_bits", [this, &line](const Json::Value& x, const JsonPlace& p) { whole(x, p, 1, 2, &line.stop_bits); }},
               {"timeout_ms",
                [this, &line](const Json::Value& x, const JsonPlace& p) { whole(x, p, 1, kMaxTimeoutMs, &line.timeout_ms); }},
               {"settle_ms",
                [this, &line](const Json::Value& x, const JsonPlace& p) { whole(x, p, 0, kMaxSettleMs, &line.settle_ms); }},
               {"interval_s",
                [this, &site_line](const Json::Value& x, const JsonPlace& p) {
                  // Unlike whole(), fractions are allowed and 0 is accepted; 0.5 is kept as 0.5.
                  if (!x.isNumeric() || x.asDouble() < 0) {
                    findings_.error(p, x, "must be a number of seconds, 0 or more");
                    return;
                  }
                  site_line.interval_s = x.asDouble();
                }},
               {"rs485", [this, &line](const Json::Value& x, const JsonPlace& p) { rs485(x, p, line); }},
               {"settings",
                [this, &site_line](const Json::Value& x, const JsonPlace& p) {
                  // The value is kept even when the check records findings; any error still stops
                  // apply_site_config.
                  check_device_settings(x, p, findings_);
                  site_line.common_settings = x;
                }},
               {"meters", [this, &site_line](const Json::Value& x, const JsonPlace& p) { meters(x, p, site_line); }},
           });
    // A non-object already got its finding from fields(), so this adds only the missing-key error.
    if (v.isObject() && !v.isMember("meters")) findings_.error(at, v, "\"meters\" is missing");
  }

  void rs485(const Json::Value& v, const JsonPlace& at, LineSettings& line) {
    // Starts from a default Rs485Settings, so keys left out keep their default values.
    Rs485Settings settings;
    fields(v, at,
           {
               {"rts",
                [this, &settings](const Json::Value& x, const JsonPlace& p) {
                  std::string rts;
                  if (!text(x, p, &rts)) return;
                  if (rts != "up" && rts != "down") {
                    findings_.error(p, x, "\"" + rts + "\" is not an RTS mode (up or down)");
                    return;
                  }
                  settings.rts_up = rts == "up";
                }},
               {"delay_us",
                [this, &settings](const Json::Value& x, const JsonPlace& p) {
                  whole(x, p, 0, kMaxRtsDelayUs, &settings.delay_us);
                }},
           });
    // Set whenever "rs485" appears, even as {} or when its members were rejected.
    line.rs485 = settings;
  }

  void meters(const Json::Value& v, const JsonPlace& at, SiteLine& site_line) {
    if (!v.isArray() || v.empty()) {
      findings_.error(at, v, "must be an array of one or more meters");
      return;
    }
    // Tracks slave ids seen on this line only; the same id on two lines is allowed.
    std::set<int> seen;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const JsonPlace place = at.index(i);
      SiteMeter meter;
      bool has_slave = false;
      fields(v[i], place,
             {
                 {"slave",
                  [&](const Json::Value& x, const JsonPlace& p) {
                    // Ids run 1 to 247; a duplicate on the same line is reported and that meter is
                    // dropped.
                    has_slave = whole(x, p, 1, 247, &meter.slave);
                    if (has_slave && !seen.insert(meter.slave).second) {
                      findings_.error(p, x, "slave " + std::to_string(meter.slave) + " is given twice");
                      has_slave = false;
                    }
                  }},
                 {"name", [&](const Json::Value& x, const JsonPlace& p) { text(x, p, &meter.name); }},
                 {"settings",
                  [&](const Json::Value& x, const JsonPlace& p) {
                    check_device_settings(x, p, findings_);
                    meter.settings = x;
                  }},
             });
      // A meter with no valid slave, missing or rejected, is left out of slaves and meters, though
      // its other keys were still checked.
      if (v[i].isObject() && !v[i].isMember("slave")) findings_.error(place, v[i], "\"slave\" is missing");
      if (!has_slave) continue;
      site_line.slaves.push_back(meter.slave);
      site_line.meters[meter.slave] = meter;
    }
  }

  JsonPlace root_;
  Options& options_;
  JsonFindings findings_;
};

}  // namespace

void apply_site_config(const std::string& path, Options& options, std::ostream& err) {
  std::string text;
  const Json::Value site = read_json_file(path, "site file", &text);
  SiteReader reader(path, text, options);
  reader.read(site);
  // Warnings are printed whether or not there are errors.
  for (const std::string& warning : reader.findings().warnings) note(err) << warning << std::endl;
  // Only the first error is thrown; by then options may already hold values read from the file.
  if (!reader.findings().errors.empty()) throw RunnerError(reader.findings().errors.front());
}

}  // namespace runner
