/*
 * Maps every view row back to the meter registers it came from. A row's byte offset is matched
 * against each polling step's span in the record. The table is built once, on the first call of
 * raw_sources. write_raw_members walks it in row order, pairing each source's words with its
 * decoded value.
 */
#include "runner/meter/raw_registers.h"

#include <cstring>

#include "adw300/json_view_rows.h"
#include "adw300/polling_cycle.h"
#include "runner/core/json_text.h"

namespace runner {

namespace {

// A step starting at record byte `start` with `words` words covers bytes [start, start + 2*words).
// Start 40 and first register 20 put a row at offset 44 on register 22. A row inside more than one
// step gets an entry for each.
std::vector<RawSource> build_sources() {
  std::vector<RawSource> sources;
  for (std::size_t i = 0; i < json_view::kRowCount; ++i) {
    const json_view::Row& row = json_view::kRows[i];
    if (row.read == json_view::RawRead::kStamp) continue;
    for (const PollStep& step : kPollSteps) {
      const int start = step.record_offset;
      if (row.offset < start || row.offset >= start + 2 * step.words) continue;
      sources.push_back({i, step.first_register + (row.offset - start) / 2,
                         static_cast<int>(json_view::raw_width(row.read) / 2),
                         row.kind == json_view::RowKind::kDiBit ? row.bit : -1});
    }
  }
  return sources;
}

}  // namespace

std::string RawSource::registers() const {
  const std::string first = std::to_string(first_register);
  return words == 1 ? first : first + "-" + std::to_string(first_register + words - 1);
}

const std::vector<RawSource>& raw_sources() {
  // A function-local static: built on first use, once, even with several threads calling.
  static const std::vector<RawSource> sources = build_sources();
  return sources;
}

std::vector<uint16_t> raw_words(const RawSource& source, const RecordBytes& record) {
  std::vector<uint16_t> words(static_cast<std::size_t>(source.words));
  // Copied straight from the record's bytes at the row's offset, so the words keep the order the
  // record stores them in.
  std::memcpy(words.data(), record.data() + json_view::kRows[source.row].offset, 2 * words.size());
  return words;
}

void write_raw_members(JsonOut& json, const RecordBytes& record, const MeterValues& values) {
  json.begin_object();
  for (const RawSource& source : raw_sources()) {
    json.key(json_view::kRows[source.row].key).begin_object();
    json.key("registers").string(source.registers());
    if (source.bit >= 0) json.key("bit").number(source.bit);
    json.key("words").begin_array();
    for (uint16_t word : raw_words(source, record)) json.number(int64_t{word});
    json.end_array();
    // values must be indexed like json_view::kRows, as values_of_record fills them.
    json.key("value").decimal(values[source.row]);
    json.end_object();
  }
  json.end_object();
}

}  // namespace runner
