/*
 * Parses JSON for tests with jsoncpp. A text that fails to parse records a non-fatal failure
 * showing the reader's errors and the text, and the test keeps running with whatever value the
 * reader left. json_lines parses each line as its own document, so an empty line inside the text
 * fails too.
 */
#include "tests/support/json.h"

#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <json/reader.h>

Json::Value parse_json(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << "\n" << text;
  return value;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the empty piece after a trailing newline, so "a\nb\n" gives two lines and an
  // empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Json::Value> json_lines(const std::string& text) {
  std::vector<Json::Value> values;
  for (const std::string& line : lines_of(text)) values.push_back(parse_json(line));
  return values;
}
