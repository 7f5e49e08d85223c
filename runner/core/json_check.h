// Checking JSON read from a file against what the runner expects, with
// messages that name the file, the line and the key path:
//   site.json:12: lines[0].meters[1].slave: 300 is out of range (1 to 247)
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

namespace runner {

// Where a value came from: the file's name and text (for line numbers from
// jsoncpp's offsets), and the value's key path.
class JsonPlace {
 public:
  JsonPlace(const std::string* file, const std::string* text) : file_(file), text_(text) {}
  JsonPlace key(const std::string& name) const;
  JsonPlace index(Json::ArrayIndex i) const;
  // "site.json:12: lines[0].slave: " (line of `value`; without it when unknown).
  std::string prefix(const Json::Value& value) const;
  const std::string& path() const { return path_; }

 private:
  const std::string* file_;
  const std::string* text_;
  std::string path_;
};

// Errors and warnings, in the order found.
struct JsonFindings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  void error(const JsonPlace& at, const Json::Value& value, const std::string& why);
  void warning(const JsonPlace& at, const Json::Value& value, const std::string& why);
};

// Reads strict JSON (no comments, nothing after the value, no duplicate
// keys) from the file; throws RunnerError naming the file and the line when
// it cannot be read, names a directory or is not JSON. `what` names the file
// kind in messages ("settings file").
Json::Value read_json_file(const std::string& path, const std::string& what, std::string* text);

// jsoncpp's type for messages: "a string", "a number", "an object", ...
const char* json_type_words(const Json::Value& value);

}  // namespace runner
