// --raw: where each member of the view comes from. The view's rows say
// where a value sits in the record, the polling steps which register lands
// there; together they name the meter's register(s) of every member, and the
// record holds their words exactly as the meter sent them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/meter/meter_values.h"

namespace runner {

class JsonOut;

struct RawSource {
  std::size_t row;     // in json_view::kRows
  int first_register;  // the meter's register address (0-based, as on the wire)
  int words;           // 1, or 2 for a 32-bit value (high word first)
  int bit;             // the digital input's bit of the word; -1 for other members
  // "20", or "30-31" for a word pair.
  std::string registers() const;
};

// Every view member that comes from registers, in the view's order (the
// time stamp is the host's, not the meter's, and is left out).
const std::vector<RawSource>& raw_sources();

// The source's words as the record holds them.
std::vector<uint16_t> raw_words(const RawSource& source, const RecordBytes& record);

// {"A相电压":{"registers":"20","words":[2300],"value":230},
//  "A相有功功率":{"registers":"30-31","words":[0,27000],"value":27}, ...}
void write_raw_members(JsonOut& json, const RecordBytes& record, const MeterValues& values);

}  // namespace runner
