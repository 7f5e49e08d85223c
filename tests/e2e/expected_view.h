// The view the plug-in must show for a meter's registers, worked out here
// from the meter's documented scaling (not from the plug-in's own tables):
// integers are raw x ratios / divisor with the exact (64-bit) product,
// truncated toward zero; reals are raw / divisor in single precision.
#pragma once

#include <map>
#include <string>

#include <json/value.h>

#include "sim/meter_registers.h"

namespace e2e {

// Every member but the time text "更新时间".
Json::Value expected_view(const sim::RegisterTable& regs);

// Every member but the time at the meter's own resolution, exactly (raw x
// ratios / divisor, nothing truncated), as decimal text by ASCII name:
// {"voltage_a": "230.9", "active_power_a": "-0.5", ...}.
std::map<std::string, std::string> expected_values(const sim::RegisterTable& regs);

// The time member's key.
extern const char* const kTimeKey;

}  // namespace e2e
