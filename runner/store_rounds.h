// --store in the polling loop: each meter's completed round (the record its
// device stored as history, caught by the meter's RecordTap) goes to the
// store writer, and the round's line is printed by the writer once the
// round's transaction has committed: every printed round is in the store.
#pragma once

#include <map>
#include <memory>
#include <ostream>

#include "runner/output.h"
#include "runner/poll_loop.h"
#include "runner/record_tap.h"
#include "runner/store_writer.h"

namespace runner {

namespace mqtt {
class MqttBridge;
}

class StoreRounds : public RoundSink {
 public:
  // `printer` is used from the writer's thread only.
  StoreRounds(StoreWriter& writer, Printer& printer) : writer_(writer), printer_(printer) {}

  // The tap on a meter's device; kept here for the meter's lifetime.
  RecordTap* tap_for(int slave, HostObserver* next);

  void round_done(const Meter& meter, int round, const std::string& view, const RoundTime& time,
                  std::ostream& err) override;

  // --mqtt: each round's message goes into the store with the round, and
  // the bridge hears when the round is committed.
  void publish_to(mqtt::MqttBridge* bridge) { mqtt_ = bridge; }

 private:
  mqtt::MqttBridge* mqtt_ = nullptr;
  StoreWriter& writer_;
  Printer& printer_;
  std::map<int, std::unique_ptr<RecordTap>> taps_;
};

// "adw300-host: store FILE: rounds stored 9, failed 0, dropped 0, expired 0"
void report_store_counts(const StoreWriter& writer, std::ostream& err);

}  // namespace runner
