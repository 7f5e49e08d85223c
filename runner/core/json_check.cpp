/*
 * Builds located messages for JSON read from files. read_json_file loads strict JSON and can hand
 * back its text. A JsonPlace built over the file name and that text is extended key by key and
 * index by index while a checker walks the value. JsonFindings collects messages prefixed with the
 * file, line and path. The file name and text are held by pointer, so both strings must outlive
 * every JsonPlace made from them.
 */
#include "runner/core/json_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>

#include "runner/core/runner_error.h"

namespace runner {

namespace {

// jsoncpp reports "* Line 3, Column 5\n  Missing ',' or '}' in object
// declaration\n" (one such entry per error): keep the first, on one line.
std::string first_error(const std::string& report) {
  int line = 0, column = 0;
  // A report not in jsoncpp's usual form is passed on whole.
  if (std::sscanf(report.c_str(), "* Line %d, Column %d", &line, &column) != 2) return report;
  const std::size_t text_start = report.find_first_not_of(' ', report.find('\n') + 1);
  const std::size_t text_end = report.find('\n', text_start);
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         report.substr(text_start, text_end - text_start);
}

}  // namespace

JsonPlace JsonPlace::key(const std::string& name) const {
  JsonPlace place = *this;
  // Top-level keys get no dot: key("lines"), index(0), key("slave") gives "lines[0].slave".
  place.path_ += (path_.empty() ? "" : ".") + name;
  return place;
}

JsonPlace JsonPlace::index(Json::ArrayIndex i) const {
  JsonPlace place = *this;
  place.path_ += "[" + std::to_string(i) + "]";
  return place;
}

std::string JsonPlace::prefix(const Json::Value& value) const {
  std::string text = *file_;
  const auto offset = static_cast<std::size_t>(value.getOffsetStart());
  // Values made by the program, not read from the text, have no offset.
  if (text_ && (offset > 0 || value.getOffsetLimit() > 0) && offset <= text_->size()) {
    const auto line = 1 + std::count(text_->begin(), text_->begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    text += ":" + std::to_string(line);
  }
  return text + ": " + (path_.empty() ? "" : path_ + ": ");
}

void JsonFindings::error(const JsonPlace& at, const Json::Value& value, const std::string& why) {
  errors.push_back(at.prefix(value) + why);
}

void JsonFindings::warning(const JsonPlace& at, const Json::Value& value, const std::string& why) {
  warnings.push_back(at.prefix(value) + "warning: " + why);
}

Json::Value read_json_file(const std::string& path, const std::string& what, std::string* text_out) {
  struct stat st {};
  // Checked first, so a directory gets its own message rather than a read or parse error.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw RunnerError(what + " " + path + " is a directory");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw RunnerError("cannot read " + what + " " + path + ": " + std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  const std::string text = content.str();

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string report;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &value, &report);
  } catch (const Json::Exception& e) {
    report = e.what();  // nested past the reader's depth limit
  }
  if (!parsed) throw RunnerError(what + " " + path + " is not valid JSON: " + first_error(report));
  // Callers always get an object at the top; an array or a number as the whole file is an error
  // here.
  if (!value.isObject()) throw RunnerError(what + " " + path + " does not hold a JSON object");
  if (text_out) *text_out = text;
  return value;
}

const char* json_type_words(const Json::Value& value) {
  // All three of jsoncpp's number types read as "a number"; the text after the switch covers a
  // type value outside these enumerators.
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value";
}

}  // namespace runner
