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

constexpr int kMaxTimeoutMs = 60000;
constexpr int kMaxSettleMs = 10000;
constexpr int kMaxRtsDelayUs = 1000000;

// One key of an object: what it must hold and where it goes.
struct Field {
  const char* key;
  std::function<void(const Json::Value& value, const JsonPlace& at)> take;
};

class SiteReader {
 public:
  SiteReader(const std::string& path, const std::string& text, Options& options)
      : root_(&path, &text), options_(options) {}

  void read(const Json::Value& site) {
    fields(site, root_,
           {{"lines", [this](const Json::Value& v, const JsonPlace& at) { lines(v, at); }}});
    if (!site.isMember("lines")) findings_.error(root_, site, "\"lines\" is missing");
  }

  JsonFindings& findings() { return findings_; }

 private:
  void fields(const Json::Value& object, const JsonPlace& at, const std::vector<Field>& known) {
    if (!object.isObject()) {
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
        findings_.error(at.key(key), object[key], "unknown key (known here: " + keys + ")");
        continue;
      }
      field->take(object[key], at.key(key));
    }
  }

  bool whole(const Json::Value& v, const JsonPlace& at, long long min, long long max, int* out) {
    if (!v.isIntegral() && !(v.isDouble() && std::floor(v.asDouble()) == v.asDouble() && std::isfinite(v.asDouble()))) {
      findings_.error(at, v, "must be a whole number, not " + std::string(json_type_words(v)));
      return false;
    }
    const double value = v.asDouble();
    if (value < static_cast<double>(min) || value > static_cast<double>(max)) {
      findings_.error(at, v, (v.isIntegral() ? std::to_string(v.asInt64()) : Json::valueToString(value)) + " is out of range (" + std::to_string(min) + " to " +
                                 std::to_string(max) + ")");
      return false;
    }
    *out = static_cast<int>(value);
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
    if (!v.isArray()) {
      findings_.error(at, v, "must be an array of lines, not " + std::string(json_type_words(v)));
      return;
    }
    if (v.size() != 1) {
      findings_.error(at, v, "this runner drives one line; the file has " + std::to_string(v.size()));
      return;
    }
    line(v[0], at.index(0));
  }

  void line(const Json::Value& v, const JsonPlace& at) {
    LineSettings& line = options_.line;
    fields(v, at,
           {
               {"name", [this](const Json::Value& x, const JsonPlace& p) { text(x, p, &options_.line_name); }},
               {"port", [this, &line](const Json::Value& x, const JsonPlace& p) { text(x, p, &line.port); }},
               {"baud",
                [this, &line](const Json::Value& x, const JsonPlace& p) {
                  int baud = 0;
                  if (!whole(x, p, 1, 4000000, &baud)) return;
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
                [this](const Json::Value& x, const JsonPlace& p) {
                  if (!x.isNumeric() || x.asDouble() < 0) {
                    findings_.error(p, x, "must be a number of seconds, 0 or more");
                    return;
                  }
                  options_.interval_s = x.asDouble();
                }},
               {"rs485", [this](const Json::Value& x, const JsonPlace& p) { rs485(x, p); }},
               {"settings",
                [this](const Json::Value& x, const JsonPlace& p) {
                  check_device_settings(x, p, findings_);
                  options_.common_settings = x;
                }},
               {"meters", [this](const Json::Value& x, const JsonPlace& p) { meters(x, p); }},
           });
    if (v.isObject() && !v.isMember("meters")) findings_.error(at, v, "\"meters\" is missing");
  }

  void rs485(const Json::Value& v, const JsonPlace& at) {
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
    options_.line.rs485 = settings;
  }

  void meters(const Json::Value& v, const JsonPlace& at) {
    if (!v.isArray() || v.empty()) {
      findings_.error(at, v, "must be an array of one or more meters");
      return;
    }
    options_.slaves.clear();
    std::set<int> seen;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const JsonPlace place = at.index(i);
      SiteMeter meter;
      bool has_slave = false;
      fields(v[i], place,
             {
                 {"slave",
                  [&](const Json::Value& x, const JsonPlace& p) {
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
      if (v[i].isObject() && !v[i].isMember("slave")) findings_.error(place, v[i], "\"slave\" is missing");
      if (!has_slave) continue;
      options_.slaves.push_back(meter.slave);
      options_.site_meters[meter.slave] = meter;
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
  for (const std::string& warning : reader.findings().warnings) note(err) << warning << std::endl;
  if (!reader.findings().errors.empty()) throw RunnerError(reader.findings().errors.front());
}

}  // namespace runner
