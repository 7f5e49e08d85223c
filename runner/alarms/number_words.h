// A number in messages as the shortest text that reads back as the same value
// (0.1, not 0.10000000000000001; 150, not 150.000000).
#pragma once

#include <string>

namespace runner::alarms {

std::string number_words(double value);

}  // namespace runner::alarms
