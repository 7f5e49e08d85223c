/*
 * Works out which meter registers each view member is read from. It matches each row's record
 * offset to the polling step whose bytes cover it. It then builds a JSON object that gives each
 * member its registers' words beside the view's value.
 */
#include "runner/raw_registers.h"

#include "adw300/json_view_rows.h"
#include "adw300/polling_cycle.h"

namespace runner {

namespace {

std::vector<RawSource> build_sources() {
  std::vector<RawSource> sources;
  for (const json_view::Row& row : json_view::kRows) {
    if (row.read == json_view::RawRead::kStamp) continue;
    for (const PollStep& step : kPollSteps) {
      const int start = step.record_offset;
      // A step covers two bytes per word from its record_offset. E.g. a step at offset 40 of 6
      // words covers bytes 40 to 51, so a row at offset 46 maps to first_register + 3.
      if (row.offset < start || row.offset >= start + 2 * step.words) continue;
      sources.push_back({row.key, step.first_register + (row.offset - start) / 2,
                         static_cast<int>(json_view::raw_width(row.read) / 2),
                         row.kind == json_view::RowKind::kDiBit ? row.bit : -1});
    }
  }
  return sources;
}

std::string register_text(const RawSource& source) {
  const std::string first = std::to_string(source.first_register);
  return source.words == 1 ? first : first + "-" + std::to_string(source.first_register + source.words - 1);
}

}  // namespace

const std::vector<RawSource>& raw_sources() {
  // Initialised once, on the first call (thread-safely, as for any function-local static), and
  // shared by every later call.
  static const std::vector<RawSource> sources = build_sources();
  return sources;
}

Json::Value raw_members(const std::map<int, uint16_t>& words, const Json::Value& view) {
  Json::Value members(Json::objectValue);
  for (const RawSource& source : raw_sources()) {
    Json::Value& member = members[source.key];
    member["registers"] = register_text(source);
    if (source.bit >= 0) member["bit"] = source.bit;
    member["words"] = Json::Value(Json::arrayValue);
    for (int reg = source.first_register; reg < source.first_register + source.words; ++reg) {
      const auto word = words.find(reg);
      // Registers missing from the round are skipped, so "words" can be shorter than the source's
      // word count.
      if (word != words.end()) member["words"].append(word->second);
    }
    // A view that is no JSON object gives every member a null value.
    member["value"] = view.isObject() ? view[source.key] : Json::Value();
  }
  return members;
}

}  // namespace runner
