// --store in the polling loop: each meter's completed round (the record its
// device stored as history, caught by the meter's RecordTap) goes to the
// store writer, and the round's line is printed by the writer once the
// round's transaction has committed: every printed round is in the store.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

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
  RecordTap* tap_for(const std::string& line, int slave, HostObserver* next);
  // With several lines (slave ids repeat): each meter's name in the store
  // starts with its line's (store_name).
  void name_meters_by_line() { by_line_ = true; }

  void round_done(const Meter& meter, int round, const std::string& view, const RoundTime& time,
                  std::ostream& err) override;

  // --mqtt: each round's message goes into the store with the round, and
  // the bridge hears when the round is committed.
  void publish_to(mqtt::MqttBridge* bridge) { mqtt_ = bridge; }

 private:
  mqtt::MqttBridge* mqtt_ = nullptr;
  StoreWriter& writer_;
  Printer& printer_;
  // Looked up from every line's thread, filled before they start.
  std::map<std::pair<std::string, int>, std::unique_ptr<RecordTap>> taps_;
  bool by_line_ = false;
};

// A meter's name in the store: its name from the site file ("" without);
// with several lines "LINE" or "LINE/NAME", since slave ids repeat.
std::string store_name(const MeterTag& meter, bool by_line);

// "adw300-host: store FILE: rounds stored 9, failed 0, dropped 0, expired 0"
void report_store_counts(const StoreWriter& writer, std::ostream& err);

}  // namespace runner
