// Whole numbers as people type them on a command line: decimal, or hex with
// 0x (register addresses and values, ports).
#pragma once

#include <string>

namespace runner {

// A whole number, decimal or 0x-prefixed hex, with no sign and nothing after
// it, at most `max`.
bool parse_whole(const std::string& text, long max, long* out);

}  // namespace runner
