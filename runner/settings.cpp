/*
 * Builds the JSON settings objects that devices receive: a default holding only the reporting
 * mode, an object read strictly from a file, and a per-meter copy of the common settings with
 * "slave" set. A failed parse is reduced to its first error, on one line, naming its line and
 * column.
 */
#include "runner/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>

#include "runner/runner_error.h"

namespace runner {

namespace {

constexpr int kDefaultReportingMode = 1;

// jsoncpp reports "* Line 3, Column 5\n  Missing ',' or '}' in object
// declaration\n" (one such entry per error): keep the first, on one line.
std::string first_error(const std::string& report) {
  int line = 0, column = 0;
  // A report without that header is returned whole.
  if (std::sscanf(report.c_str(), "* Line %d, Column %d", &line, &column) != 2) return report;
  const std::size_t text_start = report.find_first_not_of(' ', report.find('\n') + 1);
  const std::size_t text_end = report.find('\n', text_start);
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         report.substr(text_start, text_end - text_start);
}

}  // namespace

Json::Value default_settings() {
  Json::Value settings(Json::objectValue);
  settings["appSetting"]["b_mode"] = kDefaultReportingMode;
  return settings;
}

Json::Value load_settings(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw RunnerError("cannot read settings file " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  const std::string text = content.str();

  // Strict: no comments, nothing after the value, no duplicate keys.
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value settings;
  std::string report;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &settings, &report);
  } catch (const Json::Exception& e) {
    report = e.what();  // nested past the reader's depth limit
  }
  if (!parsed) throw RunnerError("settings file " + path + " is not valid JSON: " + first_error(report));
  if (!settings.isObject()) throw RunnerError("settings file " + path + " does not hold a JSON object");
  return settings;
}

Json::Value meter_settings(const Json::Value& common, int slave) {
  Json::Value settings = common;
  // Overwrites any "slave" the common settings hold; common itself is left unchanged, since the
  // copy is made first.
  settings["slave"] = slave;
  return settings;
}

}  // namespace runner
