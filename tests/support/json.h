// Reading JSON text in tests: a text that is not JSON fails the test.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>
#include <json/writer.h>  // printing a Json::Value in a failure message

Json::Value parse_json(const std::string& text);
// The objects of the lines of `text`, one per line.
std::vector<Json::Value> json_lines(const std::string& text);
std::vector<std::string> lines_of(const std::string& text);
