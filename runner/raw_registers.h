// --raw: where each member of the view comes from. The view's rows say
// where a value sits in the record, the polling steps which register lands
// there; together they name the meter's register(s) of every member.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <json/value.h>

namespace runner {

struct RawSource {
  std::string key;     // the view member
  int first_register;  // the meter's register address (0-based, as on the wire)
  int words;           // 1, or 2 for a 32-bit value (high word first)
  int bit;             // the digital input's bit of the word; -1 for other members
};

// Every view member that comes from registers, in the view's order (the
// time stamp is the host's, not the meter's, and is left out).
const std::vector<RawSource>& raw_sources();

// {"A相电压":{"registers":"20","words":[2300],"value":230},
//  "A相有功功率":{"registers":"30-31","words":[0,27000],"value":27}, ...}
// from the round's words by register and its view; a member whose words are
// missing gets none.
Json::Value raw_members(const std::map<int, uint16_t>& words, const Json::Value& view);

}  // namespace runner
