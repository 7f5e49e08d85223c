// Numbers as text for the outputs, written once: the shortest text that reads
// back as the same value (a single-precision view value as the meter meant
// it: 25.3, not 25.299999237060547).
#pragma once

#include <string>

#include "runner/snapshot.h"

namespace runner {

void append_number(std::string* out, const ViewNumber& number);  // nothing when absent
void append_number(std::string* out, double value);
void append_number(std::string* out, int64_t value);

// A JSON string literal of `text`, quotes included.
void append_json_string(std::string* out, const std::string& text);

}  // namespace runner
