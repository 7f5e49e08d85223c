// One meter on the line: its device from the plug-in, the request that the
// device has asked its master to send, the record the device stored as
// history in its last round, and the errors seen on its behalf.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "host/round_driver.h"
#include "host/sp_modbus.h"
#include "host/standin.h"
#include "runner/bus/line_errors.h"
#include "runner/bus/rtu_line.h"
#include "runner/core/meter_identity.h"
#include "runner/meter/meter_values.h"
#include "runner/meter/record_tap.h"
#include "runner/meter/write_request.h"

namespace runner {

// Why a round was abandoned: the first failed request.
struct RoundFailure {
  LineError error = LineError::kNone;
  int first_register = 0;
  int last_register = 0;
  int exception = 0;  // kException: the meter's code
  // "30-53", or "14" for a single register.
  std::string registers() const;
};

// What became of a write: the result the device reports (1 its echo check
// matched, 3 it differed, -1 none) and the line's verdict on the echo
// (kEchoMismatch when it named another register or count).
struct WriteOutcome {
  int32_t result = -1;
  LineError line_error = LineError::kNone;
  int exception = 0;  // kException: the meter's code
  bool matched() const;
};

// A meter's counts so far, as the outputs show them.
struct MeterCounts {
  int rounds_completed = 0;
  int rounds_abandoned = 0;
  ErrorCounts errors;
  // Polled only every tenth sweep after abandoned rounds in a row, until a
  // round completes (runner/polling/meter_skip.h).
  bool skipped = false;
};

class Meter {
 public:
  // `observer` also sees what the device asks of the host (may be null).
  Meter(std::unique_ptr<SMDSPDevice> device, MeterIdentity identity, HostObserver* observer = nullptr);
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Init with the slave id as the device id, then InitSetting.
  void init(const Json::Value& settings);

  // One polling round: RefreshStatus, then every request the device makes
  // goes on the line and its reply to process_payload, until process_payload
  // ends the round (true). A failed request abandons the round (false); it
  // is reported on `err` and counted, and the next round starts afresh.
  bool poll_round(RtuLine& line, std::ostream& err);

  // A register write and its echo.
  WriteOutcome write(RtuLine& line, const WriteRequest& write, std::ostream& err);

  // The device's JSON view (code 801).
  std::string view();
  // The record the device stored as history since the last take, if any.
  std::optional<RecordBytes> take_record() { return tap_.take(); }

  int slave() const { return identity_->slave; }
  const MeterIdentity& identity() const { return *identity_; }
  // Shared with the events of its rounds, which outputs read on other threads.
  const std::shared_ptr<const MeterIdentity>& shared_identity() const { return identity_; }
  std::string label() const { return identity_->label(); }
  // The first failure of the latest abandoned round.
  const RoundFailure& last_failure() const { return last_failure_; }
  const MeterCounts& counts() const { return counts_; }
  int rounds_completed() const { return counts_.rounds_completed; }
  int rounds_abandoned() const { return counts_.rounds_abandoned; }
  // Set by the polling loop, which decides when the meter is polled.
  void set_skipped(bool skipped) { counts_.skipped = skipped; }

 private:
  // Each request on the line; a failure is counted, kept as the last one
  // and reported on `err`.
  standin::RoundDriver::Responder over(RtuLine& line, std::ostream& err);
  // Reports a sequence that did not come to an end; true when it completed.
  bool ended(standin::RoundDriver::End end, std::ostream& err) const;

  std::unique_ptr<SMDSPDevice> device_;
  SPModbus* modbus_;
  std::shared_ptr<const MeterIdentity> identity_;
  RecordTap tap_;
  standin::RoundDriver driver_;
  RoundFailure last_failure_;
  MeterCounts counts_;
};

// "registers 30-53 (read)", "register 14 (write)".
std::string describe_block(const ModbusRequest& request);

}  // namespace runner
