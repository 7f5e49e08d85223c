/*
 * Connects the polling loop to the StoreWriter: each meter's RecordTap is kept by line and slave
 * id, and round_done takes the tap's record, builds a RoundRecord and submits it with a callback.
 * That callback runs on the writer's thread after the commit, printing the round's line with its
 * id and telling the MQTT bridge, so printing follows storing.
 */
#include "runner/store_rounds.h"

#include <utility>

#include "runner/mqtt/mqtt_bridge.h"

namespace runner {

RecordTap* StoreRounds::tap_for(const std::string& line, int slave, HostObserver* next) {
  // operator[] creates the entry or reuses it; assigning a new tap destroys any earlier tap for
  // the same line and slave, leaving its pointer dangling.
  auto& tap = taps_[{line, slave}];
  tap = std::make_unique<RecordTap>(next);
  return tap.get();
}

void StoreRounds::round_done(const Meter& meter, int round, const std::string& view, const RoundTime& time,
                             std::ostream& err) {
  const auto found = taps_.find({meter.line(), meter.slave()});
  std::optional<RecordBytes> record;
  // No tap, or a tap with nothing to take, leaves record empty and the round is not stored.
  if (found != taps_.end()) record = found->second->take();
  if (!record) {
    err << "adw300-host: " << meter.label() << ": round " << round
        << " completed without a record stored as history; not stored" << std::endl;
    return;
  }
  RoundRecord stored;
  stored.slave = meter.slave();
  stored.name = store_name(meter.tag(), by_line_);
  stored.received_ms = now_ms();
  stored.record = *record;
  if (mqtt_) stored.outbox = mqtt_->outbox_message(meter, view);
  // Tag, view and time are captured by value so they outlive this call; the writer runs this only
  // after a successful commit.
  auto print = [this, tag = meter.tag(), round, view, time](int64_t id) {
    printer_.view(tag, round, view, time, id);
    if (mqtt_) mqtt_->round_committed();
  };
  writer_.submit(std::move(stored), std::move(print), err);
}

// Line "L1" and name "pump" give "L1/pump"; with an empty name just "L1".
std::string store_name(const MeterTag& meter, bool by_line) {
  if (!by_line) return meter.name;
  return meter.name.empty() ? meter.line : meter.line + "/" + meter.name;
}

void report_store_counts(const StoreWriter& writer, std::ostream& err) {
  const StoreCounts counts = writer.counts();
  err << "adw300-host: store " << writer.path() << ": rounds stored " << counts.stored << ", failed " << counts.failed
      << ", dropped " << counts.dropped << ", expired " << counts.expired << std::endl;
}

}  // namespace runner
