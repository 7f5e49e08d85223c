/*
 * Builds by hand the round event that a meter's poll would give for a register table. record_of
 * packs each polling block's words at the block's offset and stamps a fixed time. view_text_of
 * renders the expected view under the same stamp. round_of joins both with fixed counts and
 * timings, or makes an abandoned round instead.
 */
#include "round_fixture.h"

#include <cstring>
#include <memory>

#include <json/writer.h>

#include "adw300/polling_cycle.h"
#include "expected_view.h"

namespace e2e {

// Must match the TTime in record_of, written unpadded as the view writes stamps.
const char* const kFixtureStampText = "2024-3-5 7:4:9";

runner::RecordBytes record_of(const sim::RegisterTable& regs) {
  runner::RecordBytes record{};
  for (const PollStep& step : kPollSteps) {
    for (int i = 0; i < step.words; ++i) {
      const uint16_t word = regs[static_cast<std::size_t>(step.first_register + i)];
      // Word i of a block lands at record_offset + 2*i in host byte order, so a two-word block at
      // offset 10 fills bytes 10-13.
      std::memcpy(record.data() + step.record_offset + 2 * i, &word, sizeof word);
    }
  }
  const TTime stamp{2024, 3, 5, 7, 4, 9};
  std::memcpy(record.data() + offsetof(AcrelADW300_Data_t, update_time), &stamp, sizeof stamp);
  return record;
}

std::string view_text_of(const sim::RegisterTable& regs) {
  Json::Value view = expected_view(regs);
  view[kTimeKey] = kFixtureStampText;
  Json::StreamWriterBuilder builder;
  // With no indentation, the view text comes out on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, view);
}

runner::RoundEventPtr round_of(const sim::RegisterTable& regs, const RoundParts& parts) {
  auto event = std::make_shared<runner::RoundEvent>();
  event->meter = std::make_shared<const runner::MeterIdentity>(parts.meter);
  event->round = 1;
  event->completed = parts.completed;
  event->started = parts.started;
  event->ended_at = parts.ended_at;
  event->wall_s = 0.4;
  event->wire_s = 0.402083;
  event->counts.rounds_completed = parts.rounds_completed;
  event->counts.rounds_abandoned = parts.rounds_abandoned;
  event->counts.errors.count(runner::LineError::kNoReply);
  event->counts.errors.count(runner::LineError::kException);
  if (parts.completed) {
    event->has_record = true;
    event->record = record_of(regs);
    event->values = runner::values_of_record(event->record);
    event->view_text = view_text_of(regs);
  } else {
    event->failure = {runner::LineError::kNoReply, 14, 15};
  }
  return event;
}

}  // namespace e2e
